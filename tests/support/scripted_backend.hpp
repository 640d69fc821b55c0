// The scriptable fake backend in a packaged layout of its own: for the replies
// the real stand-in never gives (a foreign shape, a whole install flow).
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge/location.hpp"

namespace zorvs::test {

// Lays out <root>/app with the fake as its backend, answering each command
// from `replies` ({"<command>": [{"result": …} | {"error": …}, …]}), and points
// the bridge at it. Returns the backend's directory.
inline std::filesystem::path install_scripted_backend(const std::filesystem::path& root,
                                                      const nlohmann::json& replies) {
    const std::filesystem::path layout = root / "app";
    const std::filesystem::path backend = layout / "zorvs-backend";
    std::filesystem::create_directories(backend);
    std::filesystem::create_symlink(ZORVS_FAKE_BACKEND, backend / "zorvs-backend");
    std::ofstream(backend / "config.json") << nlohmann::json{{"replies", replies}}.dump();
    bridge::set_executable_path_for_testing(layout / "zorvs");
    return backend;
}

// The requests the fake read, each as {command, args}, plus the secrets map
// ({} when none travelled) when asked for.
inline std::vector<nlohmann::json> scripted_requests(const std::filesystem::path& backend, bool with_secrets = false) {
    std::vector<nlohmann::json> out;
    std::ifstream in(backend / "stdin.log");
    for (std::string line; std::getline(in, line);) {
        const auto request = nlohmann::json::parse(nlohmann::json::parse(line).at("line").get<std::string>());
        if (!request.contains("command")) continue;  // the shutdown line
        out.push_back({{"command", request.at("command")}, {"args", request.at("args")}});
        if (with_secrets) {
            // Without the request key and the caller's wait, which ride among them as the backend reads them.
            nlohmann::json secrets = request.value("secrets", nlohmann::json::object());
            secrets.erase("request_key");
            secrets.erase("deadline_ms");
            out.back()["secrets"] = std::move(secrets);
        }
    }
    return out;
}

}  // namespace zorvs::test
