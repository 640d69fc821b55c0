// Shared helpers of the bridge tests: a throw-away application directory with
// the fake backend installed as the packaged backend, and a recording AppHandle.
#pragma once

#include "bridge/location.hpp"
#include "bridge/sidecar.hpp"
#include "../support/recording_app.hpp"
#include "shell/app_handle.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace zorvs::bridge::test {

namespace fs = std::filesystem;

using zorvs::test::RecordingApp;

// A temporary directory standing in for the application directory:
// <root>/zorvs (the executable, never run) and <root>/zorvs-backend/zorvs-backend
// (a link to the fake backend) when `install_fake` is set.
class AppDirectory {
public:
    explicit AppDirectory(bool install_fake = true) {
        char pattern[] = "/tmp/zorvs-bridge-test-XXXXXX";
        root_ = fs::path(::mkdtemp(pattern));
        set_executable_path_for_testing(root_ / "zorvs");
        if (install_fake) {
            fs::create_directories(backend_dir());
            fs::create_symlink(ZORVS_FAKE_BACKEND, backend_dir() / "zorvs-backend");
        }
    }
    ~AppDirectory() {
        stop_sidecar();
        set_executable_path_for_testing(std::nullopt);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    AppDirectory(const AppDirectory&) = delete;
    AppDirectory& operator=(const AppDirectory&) = delete;

    const fs::path& root() const { return root_; }
    fs::path backend_dir() const { return root_ / "zorvs-backend"; }
    fs::path backend_path() const { return backend_dir() / "zorvs-backend"; }

    void write_config(const nlohmann::json& config) const {
        std::ofstream(backend_dir() / "config.json") << config.dump();
    }
    std::vector<nlohmann::json> read_log(const char* name) const {
        std::vector<nlohmann::json> lines;
        std::ifstream in(backend_dir() / name);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
        }
        return lines;
    }
    std::vector<nlohmann::json> children() const { return read_log("children.log"); }
    std::vector<nlohmann::json> stdin_lines() const { return read_log("stdin.log"); }
    // Starts of the persistent mode, in order.
    std::vector<nlohmann::json> server_starts() const {
        std::vector<nlohmann::json> starts;
        for (auto& child : children()) {
            if (child["argv"].size() == 2 && child["argv"][1] == "server") starts.push_back(child);
        }
        return starts;
    }

private:
    fs::path root_;
};

}  // namespace zorvs::bridge::test
