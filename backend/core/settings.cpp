/*
 * Builds the backend's settings from the process environment in one pass, starting from the
 * defaults in the struct and overwriting a field only when its variable holds a usable value.
 * Unset, empty or unusable values leave the default silently, so a mistyped variable shows up only
 * as default behaviour.
 */
#include "core/settings.hpp"

#include <cctype>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

namespace zorvs::backend {

namespace {

// An empty variable counts as unset, so exporting one with no value cannot blank out a default.
std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

}  // namespace

Settings Settings::from_environment() {
    Settings settings;
    // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
    if (auto xdg = environment_value("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
        settings.data_root = std::filesystem::path(*xdg) / "zorvs";
    } else if (auto home = environment_value("HOME")) {
        settings.data_root = std::filesystem::path(*home) / ".local" / "share" / "zorvs";
    }
    if (auto log = environment_value("ZORVS_BACKEND_REQUEST_LOG")) settings.request_log = *log;
    if (auto legacy = environment_value("ZORVS_BACKEND_LEGACY_DIR")) settings.legacy_dir = *legacy;
    if (auto peers = environment_value("ZORVS_BACKEND_PEER_DIRECTORY");
        peers && std::filesystem::path(*peers).is_absolute())
        settings.peer_directory = *peers;
    if (auto server = environment_value("ZORVS_BACKEND_MODEL_SERVER")) settings.model_server_url = *server;
    if (auto pinata = environment_value("ZORVS_BACKEND_PINATA_API")) settings.pinata_api_url = *pinata;
    if (auto gateway = environment_value("ZORVS_BACKEND_IPFS_GATEWAY")) settings.ipfs_gateway_url = *gateway;
    if (auto source = environment_value("ZORVS_BACKEND_SPEECH_MODEL_SOURCE")) settings.speech_model_source = *source;
    // Only the exact text "1" turns this on; "true" or "yes" leaves private networks refused.
    settings.allow_private_downloads = environment_value("ZORVS_BACKEND_ALLOW_PRIVATE_DOWNLOADS") ==
                                       std::optional<std::string>("1");
    // The whole text must be a decimal number within the range, otherwise the fallback is used
    // rather than the nearest bound: a speed of 500 or "200x" gives 175. An overflowing number
    // saturates in strtol and fails the range check.
    const auto bounded = [](const char* name, int low, int high, int fallback) {
        auto text = environment_value(name);
        if (!text) return fallback;
        char* end = nullptr;
        const long value = std::strtol(text->c_str(), &end, 10);
        return end != nullptr && *end == '\0' && value >= low && value <= high ? static_cast<int>(value) : fallback;
    };
    settings.espeak_speed = bounded("ZORVS_BACKEND_ESPEAK_SPEED", 80, 450, settings.espeak_speed);
    settings.espeak_pitch = bounded("ZORVS_BACKEND_ESPEAK_PITCH", 0, 99, settings.espeak_pitch);
    constexpr std::string_view kProviderPrefix = "ZORVS_BACKEND_PROVIDER_URL_";
    // Provider ids are open-ended, so the whole environment is scanned by prefix: a name ending in
    // _ABC is stored under "abc".
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view line(*entry);
        const auto equals = line.find('=');
        if (line.rfind(kProviderPrefix, 0) != 0 || equals == std::string_view::npos) continue;
        std::string id(line.substr(kProviderPrefix.size(), equals - kProviderPrefix.size()));
        for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!id.empty() && equals + 1 < line.size()) settings.provider_urls[id] = std::string(line.substr(equals + 1));
    }
    return settings;
}

}  // namespace zorvs::backend
