#include "core/settings.hpp"

#include <cctype>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

namespace zorvs::backend {

namespace {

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
    if (auto server = environment_value("ZORVS_BACKEND_MODEL_SERVER")) settings.model_server_url = *server;
    constexpr std::string_view kProviderPrefix = "ZORVS_BACKEND_PROVIDER_URL_";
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
