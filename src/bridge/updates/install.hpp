// Installing a verified update archive into the executable's directory, with a
// backup copy of every item it replaces and a rename back when a move fails.
#pragma once

#include "bridge/updates/download.hpp"
#include "shell/result.hpp"

#include <filesystem>
#include <string>

namespace zorvs::bridge::updates {

// A rename, or copy and delete when source and target lie on different file systems.
Status move_dir(const std::filesystem::path& source, const std::filesystem::path& target);
Status move_file(const std::filesystem::path& source, const std::filesystem::path& target);
// Links are followed: their targets' contents are copied.
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

// Unpacks a gzip-compressed tar stream into `staging`, which must exist. Entries
// naming a parent directory are skipped, a leading "/" is dropped, and an entry
// that would land outside `staging` through a link ends the extraction.
// `digest` receives the SHA-256 of every byte of the file.
Status extract_update_archive(const std::filesystem::path& archive, const std::filesystem::path& staging,
                              Sha256Digest& digest);

// Replaces zorvs-backend, covenants, node and Zorvs in `exe_dir` from the archive,
// which must lie in `updates_dir` and have been accepted by verify_heavy_update
// (recorded in `verified`) with the same content.
Status install_heavy_update(const std::filesystem::path& archive_path, const std::filesystem::path& exe_dir,
                            const std::filesystem::path& updates_dir, VerifiedArchives& verified);

}  // namespace zorvs::bridge::updates
