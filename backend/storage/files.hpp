// File-system helpers. Directory names come from hashes of ids, never from the
// ids themselves; replacing writes go through a temporary file, fsync, rename.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace zorvs::backend {

// Lower-case hex of a keyed BLAKE2b digest of `id`: a fixed-length name that
// cannot escape its parent directory whatever the id holds.
std::string hashed_name(std::string_view domain, std::string_view id);

// The identifier rule the native side applies as well: non-empty, at most 256
// bytes, no "..", no slash, backslash or control character.
Status check_identifier(const std::string& value, const std::string& field);

// Creates the folder and every missing parent with mode 0700.
Status ensure_private_directory(const std::filesystem::path& path);

// Writes a file the user chose (an export, a backup) atomically: an absolute
// path whose own name is not hidden, a link, a device or anything but a
// regular file; the folders on the way may be links. The folder is opened
// once and the file made in it with O_EXCL|O_NOFOLLOW, then renamed in place.
Status write_chosen_file(const std::filesystem::path& path, std::string_view bytes);
// A file the user chose to read (an avatar, an image): a regular file, with no
// hidden component in its path or where its links lead.
Status check_chosen_source(const std::filesystem::path& path);

// Replaces `path` with `bytes` atomically: temporary file in the same
// directory, fsync, rename, fsync of the directory.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit);

Status fsync_directory(const std::filesystem::path& path);

// Moves a directory out of sight with one rename, then removes it, so a crash
// half-way never leaves a half-deleted tree under its live name.
Status remove_directory_tree(const std::filesystem::path& path);

std::string random_hex(std::size_t bytes);
std::string to_hex(const unsigned char* data, std::size_t size);

}  // namespace zorvs::backend
