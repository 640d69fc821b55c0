// The self-updater's work, apart from the page: reading the release manifest,
// comparing versions, downloading, checking the minisign signature and
// replacing the program. Nothing is replaced before the signature holds.
//
// Release manifest (latest.json):
//   { "version": "1.2.3", "notes": "...", "pub_date": "...",
//     "platforms": { "linux-x86_64": { "url": "https://...", "signature": "..." } } }
// `signature` is the minisign signature file of the download, as text or
// base64 of that text. The public key setting is the minisign public-key file,
// as text or base64 of it, or its key line alone. The download is the new
// executable itself (the AppImage when we run from one).
#pragma once

#include "shell/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvs::shell::updater {

inline constexpr const char* kPlatform = "linux-x86_64";

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release;
};
// "1.2.3", "v1.2.3-beta.2+build": build metadata is ignored.
std::optional<Version> parse_version(std::string_view text);
// Negative, zero or positive, by semantic-version precedence.
int compare_versions(const Version& a, const Version& b);

struct Release {
    std::string version;
    std::string url;
    std::string signature;
    std::string date;
    std::string notes;
    nlohmann::json raw;
};
Result<Release> parse_manifest(const nlohmann::json& manifest, std::string_view platform = kPlatform);

// Checks `data` against a minisign signature made with `public_key`: the key
// ids must agree, the signature must hold (over the data, or its BLAKE2b-512
// for the pre-hashed form) and so must the global signature over the trusted comment.
Status verify_minisign(std::string_view data, std::string_view signature, std::string_view public_key);

// Shipped builds fetch over https only; end-to-end test builds may also use
// plain http on 127.0.0.1 for their local fake.
enum class Transport { HttpsOnly, HttpsOrLoopbackHttp };
Status check_address(std::string_view url, Transport transport);

struct Settings {
    std::vector<std::string> endpoints;
    std::string public_key;
    std::string current_version;
    std::string platform = kPlatform;
    Transport transport = Transport::HttpsOnly;
};

// The first endpoint that answers with a valid manifest decides; nothing when
// its version is not newer than ours.
Result<std::optional<Release>> check(const Settings& settings);

struct DownloadEvents {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::size_t chunk_length)> progress;
};
Result<std::string> download(const std::string& url, Transport transport, const DownloadEvents& events = {});

// A program installed for the whole system (by a package, under /usr, or in a
// folder we may not write) is updated by the system's package manager; it
// cannot replace itself. Says so plainly, before anything is fetched or written.
Status check_replaceable(const std::string& target);

// Verifies, then replaces `target` through a temporary file beside it (fsync
// and rename), keeping it executable. On any failure `target` is untouched.
Status install_verified(const std::string& bytes, const std::string& signature, const std::string& public_key,
                        const std::string& target);

}  // namespace zorvs::shell::updater
