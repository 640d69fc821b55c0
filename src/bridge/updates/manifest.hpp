// The backend update check: the release manifest, read from the first update
// endpoint that answers with JSON, against the installed backend's version.
#pragma once

#include "bridge/updates/http.hpp"
#include "shell/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvs::bridge::updates {

struct HeavyUpdateInfo {
    bool available = false;
    std::string current_version;
    std::optional<std::string> new_version;
    std::optional<std::string> url;
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> size;
    std::optional<std::string> notes;
};

// All seven keys, in their order, absent values as null.
std::string to_json_text(const HeavyUpdateInfo& info);

// Whether `candidate` is a later dot-separated version than `current`. Pieces
// that are not unsigned 32-bit numbers are dropped; missing positions count as 0.
bool version_is_newer(const std::string& current, const std::string& candidate);

// What the manifest says about the backend release, against the installed version.
HeavyUpdateInfo read_heavy_update(const nlohmann::json& manifest, const std::string& current_version);

// The first endpoint that answers 2xx with JSON wins; otherwise the last error.
Result<nlohmann::json> fetch_update_manifest(const std::vector<std::string>& endpoints, TransportPolicy policy);

// The installed version is taken by the caller first, before any request.
Result<HeavyUpdateInfo> check_heavy_update(const std::string& current_version,
                                           const std::vector<std::string>& endpoints, TransportPolicy policy);

}  // namespace zorvs::bridge::updates
