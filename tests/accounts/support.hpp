// A fresh data directory per test, the real backend installed in the packaged
// layout of the build tree, and a way to call the registered command handlers
// the way the dispatcher does.
#pragma once

#include "accounts/account_store.hpp"
#include "bridge/guards.hpp"
#include "bridge/location.hpp"
#include "bridge/sidecar.hpp"
#include "accounts/entries.hpp"
#include "agents/entries.hpp"
#include "chat/entries.hpp"
#include "models/entries.hpp"
#include "relationships/entries.hpp"
#include "skills/entries.hpp"
#include "voice/entries.hpp"
#include "wallet/entries.hpp"
#include "../support/command_call.hpp"
#include "../support/recording_app.hpp"
#include "shell/app_handle.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace zorvs::accounts::test {

namespace fs = std::filesystem;

using zorvs::test::RecordingApp;
using zorvs::test::Reply;

inline const lib::CommandRegistry& registry() {
    static const lib::CommandRegistry table = [] {
        lib::CommandRegistry r;
        accounts::register_commands(r);
        agents::register_commands(r);
        chat::register_commands(r);
        relationships::register_commands(r);
        models::register_commands(r);
        return r;
    }();
    return table;
}

class BackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zorvs-accounts-test-XXXXXX";
        root_ = fs::path(::mkdtemp(pattern));
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("ZORVS_BACKEND_REQUEST_LOG", request_log_path().c_str(), 1);
        ::unsetenv("APPIMAGE");
        ::unsetenv("ZORVS_BACKEND_LEGACY_DIR");
        // The build tree is a packaged layout: <build>/zorvs-backend/zorvs-backend.
        bridge::set_executable_path_for_testing(fs::path(ZORVS_BUILD_DIR) / "zorvs");
        bridge::reset_rate_limiter_for_testing();
        // The tests open the backend's stores in this process too, and its
        // guarded key memory needs the library set up, as the backend's main does.
        ASSERT_GE(sodium_init(), 0);
    }
    void TearDown() override {
        bridge::stop_sidecar();
        bridge::set_executable_path_for_testing(std::nullopt);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void start_backend() { ASSERT_TRUE(bridge::start_sidecar(app_).ok()); }

    Reply call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        return zorvs::test::call_handler(registry(), command, std::move(args), app_);
    }

    // Creates an account through the command and checks that it worked.
    void create_account(const std::string& user, const std::string& password) {
        Reply reply = call("create_user_account", {{"userId", user}, {"password", password}});
        ASSERT_TRUE(reply.ok) << reply.error;
        ASSERT_EQ(reply.value.at("success"), true) << reply.text;
    }

    static nlohmann::json zorv_arguments(const std::string& user, const std::string& password) {
        return {{"userId", user},
                {"name", "Ada"},
                {"genesisPrompt", "A careful analyst of small things."},
                {"aiProvider", "ollama"},
                {"aiModel", "llama3.2"},
                {"voiceModel", "kokoro:af_heart"},
                {"ownerPubkey", "02" + std::string(64, 'a')},
                {"password", password},
                {"encryptGenesis", false},
                {"favoriteColor", "#00ff88"},
                {"avatarFile", nullptr},
                {"generateAvatar", false},
                {"avatarStyle", nullptr}};
    }

    // The requests the backend received, as its request log wrote them.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> lines;
        std::ifstream in(request_log_path());
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
        }
        return lines;
    }
    std::vector<nlohmann::json> requests_of(const std::string& command) const {
        std::vector<nlohmann::json> matching;
        for (auto& request : requests()) {
            if (request.at("command") == command) matching.push_back(request);
        }
        return matching;
    }

    // The backend's settings for this test's data directory, for seeding and inspecting.
    backend::Settings backend_settings() const {
        backend::Settings settings;
        settings.data_root = data_root();
        return settings;
    }

    fs::path root() const { return root_; }
    fs::path data_root() const { return root_ / "data" / "zorvs"; }
    fs::path request_log_path() const { return root_ / "requests.log"; }

    std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();

private:
    fs::path root_;
};

}  // namespace zorvs::accounts::test
