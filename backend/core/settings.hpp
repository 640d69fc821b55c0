// Settings the backend reads once at start. Each has its own environment
// variable; secrets never come from here.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zorvs::backend {

struct Settings {
    // $XDG_DATA_HOME/zorvs, else ~/.local/share/zorvs; empty when neither is known.
    std::filesystem::path data_root;
    // ZORVS_BACKEND_REQUEST_LOG: one JSON line per request, for end-to-end tests.
    std::optional<std::filesystem::path> request_log;
    // ZORVS_BACKEND_LEGACY_DIR: data directory of an earlier installation.
    std::optional<std::filesystem::path> legacy_dir;
    // ZORVS_BACKEND_MODEL_SERVER: base URL of the local model server's HTTP API.
    std::string model_server_url = "http://127.0.0.1:11434";
    // ZORVS_BACKEND_PROVIDER_URL_<ID>: a provider's API base URL in place of its
    // public one, keyed by the lower-case provider id.
    std::map<std::string, std::string> provider_urls;

    static Settings from_environment();
};

}  // namespace zorvs::backend
