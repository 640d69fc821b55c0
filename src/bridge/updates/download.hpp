// Downloading and verifying an update archive in the updates directory.
#pragma once

#include "bridge/updates/http.hpp"
#include "shell/result.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zorvs::bridge::updates {

// <data>/Zorvs/updates, created with its parents on every call.
Result<std::filesystem::path> get_updates_dir();

// The name the download is stored under: the URL after its last "/", query
// included; "zorvs-update.tar.gz" when that is empty.
std::string download_file_name(const std::string& url);

struct HeavyUpdateProgress {
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;  // 0 when the server sent no length
};

nlohmann::json to_json(const HeavyUpdateProgress& progress);

// Counts the body's bytes and says when a chunk deserves an event: when it
// reached or crossed a multiple of 102,400 bytes, or completed the announced length.
class ProgressCounter {
public:
    explicit ProgressCounter(std::uint64_t total) : total_(total) {}
    std::optional<HeavyUpdateProgress> add(std::uint64_t chunk_length);

private:
    std::uint64_t total_;
    std::uint64_t downloaded_ = 0;
};

using ProgressSink = std::function<void(const HeavyUpdateProgress&)>;

// The size the release manifest gave for an archive's address, remembered by
// the update check so that the download can hold the server to it.
void remember_announced_size(const std::string& url, std::uint64_t size);
std::optional<std::uint64_t> announced_size(const std::string& url);

// What a download may bring when the manifest gave no size.
inline constexpr std::uint64_t kDownloadCeiling = 2ull * 1024 * 1024 * 1024;
void set_download_ceiling_for_testing(std::uint64_t bytes);

// Streams `url` to <updates_dir>/<name>; returns the file's path as text. The
// body may not exceed the size the manifest announced for `url`, or the
// ceiling without one; a download stopped there leaves no file.
Result<std::string> download_heavy_update(const std::string& url, const std::filesystem::path& updates_dir,
                                          const ProgressSink& progress, TransportPolicy policy);

using Sha256Digest = std::array<unsigned char, 32>;

Result<Sha256Digest> sha256_file(const std::filesystem::path& path);
std::string to_hex(const Sha256Digest& digest);

// The archives `verify_heavy_update` accepted in this run, by canonical path,
// with the digest they had, so that only such an archive is installed.
class VerifiedArchives {
public:
    void remember(const std::filesystem::path& canonical_path, const Sha256Digest& digest);
    std::optional<Sha256Digest> find(const std::filesystem::path& canonical_path) const;
    void forget(const std::filesystem::path& canonical_path);

private:
    mutable std::mutex mutex_;
    std::map<std::filesystem::path, Sha256Digest> digests_;
};

// The process-wide record the commands share.
VerifiedArchives& verified_archives();

// Whether the file's SHA-256 equals `expected_sha256` (hex, either case, not
// trimmed). A match of a file inside `updates_dir` is remembered in `verified`.
Result<bool> verify_heavy_update(const std::filesystem::path& path, const std::string& expected_sha256,
                                 const std::filesystem::path& updates_dir, VerifiedArchives& verified);

}  // namespace zorvs::bridge::updates
