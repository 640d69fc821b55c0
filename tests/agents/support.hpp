// What the agent tests share: a signed-up user with one Zorv behind the real
// backend, and a private runtime directory for the cropped avatars.
#pragma once

#include "accounts/support.hpp"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zorvs::agents::test {

namespace fs = std::filesystem;
using accounts::test::BackendTest;
using accounts::test::Reply;
using nlohmann::json;

inline std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline unsigned permissions_of(const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

class AgentTest : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        // The backend inherits it: crops and the checks of both sides use this one.
        fs::create_directories(root() / "run");
        fs::permissions(root() / "run", fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (root() / "run").c_str(), 1);
    }
    void TearDown() override {
        BackendTest::TearDown();
        ::unsetenv("XDG_RUNTIME_DIR");
    }

    // Starts the backend with alice and one Zorv of hers.
    void start_with_zorv() {
        start_backend();
        create_account("alice", kPassword);
        Reply created = call("create_zorv", zorv_arguments("alice", kPassword));
        ASSERT_TRUE(created.ok) << created.error;
        zorv_id_ = created.value.at("zorv_id").get<std::string>();
    }

    json roster_entry() {
        Reply roster = call("list_zorvs", {{"userId", "alice"}, {"password", kPassword}});
        EXPECT_TRUE(roster.ok) << roster.error;
        return roster.ok && !roster.value.empty() ? json(roster.value.at(0)) : json();
    }

    fs::path avatars() const { return root() / "run" / "zorvs_avatars"; }

    // A command as the page sends it and the one request the backend gets for it.
    struct Forwarded {
        const char* command;
        json args;
        const char* backend_command;
        json sent_args;
        json secret_names;  // sorted: the log lists the map's keys
    };
    void expect_forwarded(const std::vector<Forwarded>& cases) {
        for (const Forwarded& c : cases) {
            call(c.command, c.args);
            const auto sent = requests_of(c.backend_command);
            ASSERT_EQ(sent.size(), 1u) << c.command;
            EXPECT_EQ(sent[0].at("args"), c.sent_args) << c.command;
            EXPECT_EQ(sent[0].at("secret_names"), c.secret_names) << c.command;
        }
    }

    static constexpr const char* kPassword = "pw-alice-1";
    std::string zorv_id_;
};

}  // namespace zorvs::agents::test
