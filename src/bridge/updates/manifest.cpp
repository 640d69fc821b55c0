/*
 * Finds the release manifest and compares its version with the installed one. check_heavy_update
 * has fetch_update_manifest try the endpoints in order and passes the first body that parses as
 * JSON to read_heavy_update, which turns it into a HeavyUpdateInfo. Members that are missing or of
 * the wrong type become absent values there, so errors come from the fetching alone. A size
 * announced with an address is then remembered for the download.
 */
#include "bridge/updates/manifest.hpp"

#include "bridge/text.hpp"
#include "bridge/updates/download.hpp"

#include <chrono>
#include <limits>

namespace zorvs::bridge::updates {
namespace {

// Holds for each endpoint separately: three that do not answer can take 45 seconds together.
constexpr auto kManifestTimeout = std::chrono::seconds(15);

// An optional "+", then ASCII digits, at most 4,294,967,295.
std::optional<std::uint32_t> version_piece(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so the value is at most 4,294,967,295 before the next
        // multiplication by ten and the 64-bit sum cannot overflow, however long the piece is.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// A dropped piece leaves no gap: "1.x.3" gives {1, 3}, and the 3 is then compared as the second
// number. An empty text gives an empty list.
std::vector<std::uint32_t> version_numbers(const std::string& text) {
    std::vector<std::uint32_t> numbers;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view piece = std::string_view(text).substr(start,
                                                                     dot == std::string::npos ? dot : dot - start);
        if (auto n = version_piece(piece)) numbers.push_back(*n);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return numbers;
}

std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

nlohmann::ordered_json optional_json(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// The first differing position decides, as numbers: "1.9" against "1.10.0" compares 9 with 10 and
// gives true. "1.2" against "1.2.0" is equal once padded with 0, and equal is not newer.
bool version_is_newer(const std::string& current, const std::string& candidate) {
    const auto a = version_numbers(current);
    const auto b = version_numbers(candidate);
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::uint32_t x = i < a.size() ? a[i] : 0;
        const std::uint32_t y = i < b.size() ? b[i] : 0;
        if (x != y) return y > x;
    }
    return false;
}

std::string to_json_text(const HeavyUpdateInfo& info) {
    // ordered_json keeps the order of insertion; the plain json type would sort the keys by name.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["available"] = info.available;
    out["current_version"] = info.current_version;
    out["new_version"] = optional_json(info.new_version);
    out["url"] = optional_json(info.url);
    out["sha256"] = optional_json(info.sha256);
    out["size"] = info.size ? nlohmann::ordered_json(*info.size) : nlohmann::ordered_json(nullptr);
    out["notes"] = optional_json(info.notes);
    return out.dump();
}

HeavyUpdateInfo read_heavy_update(const nlohmann::json& manifest, const std::string& current_version) {
    HeavyUpdateInfo info;
    info.current_version = current_version;
    info.notes = text_member(manifest, "notes");
    if (!manifest.is_object()) return info;
    auto heavy = manifest.find("heavy_update");
    if (heavy == manifest.end()) return info;
    // Any value counts: one that is not an object reads as an object without keys.
    const std::string candidate = text_member(*heavy, "version").value_or("0.0.0");
    // Without a version the candidate is "0.0.0", which can never be newer, yet it is still
    // reported as new_version. Availability follows from the version alone, so it can be true
    // while url and sha256 are absent.
    info.new_version = candidate;
    info.available = version_is_newer(current_version, candidate);
    if (heavy->is_object()) {
        auto platform = heavy->find("linux-x86_64");
        if (platform != heavy->end()) {
            info.url = text_member(*platform, "url");
            info.sha256 = text_member(*platform, "sha256");
            if (platform->is_object()) {
                auto size = platform->find("size");
                // A negative, fractional or text size stays absent instead of being converted.
                if (size != platform->end() && size->is_number_unsigned()) info.size = size->get<std::uint64_t>();
            }
        }
    }
    return info;
}

Result<nlohmann::json> fetch_update_manifest(const std::vector<std::string>& endpoints, TransportPolicy policy) {
    std::string last_error;
    for (const std::string& url : endpoints) {
        // Status and body are new for each endpoint, so a partly received body cannot mix with the
        // next answer.
        std::optional<long> status;
        std::string body;
        HttpHandlers handlers;
        handlers.on_response = [&](const HttpResponse& response) {
            status = response.status;
            return response.status >= 200 && response.status <= 299;
        };
        handlers.on_chunk = [&](std::string_view chunk) {
            body.append(chunk);
            return true;
        };
        const HttpResult result = http_get(url, kManifestTimeout, policy, handlers);
        if (result.outcome == HttpOutcome::RequestFailed) {
            last_error = "Failed to fetch " + url + ": " + result.error;
            continue;
        }
        // on_chunk always returns true, so a stop can only come from on_response, which has set
        // the status by then.
        if (result.outcome == HttpOutcome::Stopped) {
            last_error = url + " returned status: " + status_text(status.value_or(0));
            continue;
        }
        if (result.outcome == HttpOutcome::BodyFailed) {
            last_error = "Failed to parse manifest from " + url + ": " + result.error;
            continue;
        }
        // A 2xx answer that is not JSON counts as a failed endpoint too, and the loop moves on to
        // the next.
        auto manifest = read_json(body);
        if (manifest) return manifest;
        last_error = "Failed to parse manifest from " + url + ": " + manifest.error();
    }
    // Only the last endpoint's error is kept; with an empty list the message ends after "Last
    // error: ".
    return fail("All update endpoints failed. Last error: " + last_error);
}

Result<HeavyUpdateInfo> check_heavy_update(const std::string& current_version,
                                           const std::vector<std::string>& endpoints, TransportPolicy policy) {
    HeavyUpdateInfo info = read_heavy_update(TRY(fetch_update_manifest(endpoints, policy)), current_version);
    // The download holds the server to this size; a size of 0 says nothing.
    if (info.url && info.size && *info.size > 0) remember_announced_size(*info.url, *info.size);
    return info;
}

}  // namespace zorvs::bridge::updates
