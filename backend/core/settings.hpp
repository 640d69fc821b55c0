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
    // ZORVS_BACKEND_PEER_DIRECTORY: the peer directory and introductions inbox
    // the accounts of this machine share; empty means <data root>/peers. Two
    // data directories name the same one to meet each other.
    std::filesystem::path peer_directory;
    // ZORVS_BACKEND_MODEL_SERVER: base URL of the local model server's HTTP API.
    std::string model_server_url = "http://127.0.0.1:11434";
    // ZORVS_BACKEND_PROVIDER_URL_<ID>: a provider's API base URL in place of its
    // public one, keyed by the lower-case provider id.
    std::map<std::string, std::string> provider_urls;
    // ZORVS_BACKEND_PINATA_API and ZORVS_BACKEND_IPFS_GATEWAY: the pinning
    // service's API and the gateway that serves pinned files by CID.
    std::string pinata_api_url = "https://api.pinata.cloud";
    std::string ipfs_gateway_url = "https://gateway.pinata.cloud";
    // ZORVS_BACKEND_SPEECH_MODEL_SOURCE: base URL the local speech models are
    // fetched from; none set, no model can be fetched.
    std::string speech_model_source;
    // Image downloads to loopback, link-local and private networks are refused
    // unless this is set (ZORVS_BACKEND_ALLOW_PRIVATE_DOWNLOADS=1): a page or a
    // peer's message must not make the backend reach into the local network.
    bool allow_private_downloads = false;
    // ZORVS_BACKEND_ESPEAK_SPEED (words per minute, 80-450) and
    // ZORVS_BACKEND_ESPEAK_PITCH (0-99): how espeak-ng speaks.
    int espeak_speed = 175;
    int espeak_pitch = 50;

    static Settings from_environment();
};

}  // namespace zorvs::backend
