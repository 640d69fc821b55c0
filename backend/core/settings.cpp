#include "core/settings.hpp"

#include <cstdlib>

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
    return settings;
}

}  // namespace zorvs::backend
