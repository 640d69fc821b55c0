// Secrets may reach the backend only inside a request's "secrets" member or as
// the one-shot run's standard-input line: never in argv or the environment.
#include "bridge/sidecar.hpp"

#include "support.hpp"

namespace zorvs::bridge {
namespace {

using nlohmann::json;
using test::AppDirectory;
using test::RecordingApp;

const Secrets SECRETS = {{"password", "hunter2-SECRET-pw"}, {"api_key", "sk-SECRET-key"}};

bool mentions_secret(const std::string& text) {
    for (const auto& [name, value] : SECRETS) {
        if (text.find(value) != std::string::npos) return true;
    }
    return false;
}

TEST(Secrets, TravelOnlyInTheSecretsMapOrOnStandardInput) {
    AppDirectory dir;
    auto app = std::make_shared<RecordingApp>();

    // The persistent backend, a restart after a crash, and both one-shot variants.
    ASSERT_TRUE(start_sidecar(app).ok());
    ASSERT_TRUE(sidecar_execute_with_retry(5, "echo", {"user-1"}, SECRETS, app).ok());
    ASSERT_TRUE(sidecar_execute_with_retry(5, "crash-once", {"m"}, SECRETS, app).ok());
    stop_sidecar();
    ASSERT_TRUE(sidecar_execute_with_retry(5, "echo", {"user-1"}, SECRETS, nullptr).ok());
    dir.write_config({{"no_ready", true}});
    set_ready_timeout_for_testing(std::chrono::milliseconds(300));
    ASSERT_TRUE(sidecar_execute_with_retry(5, "echo", {"user-1"}, SECRETS, app).ok());  // streaming fallback

    const auto children = dir.children();
    std::size_t servers = 0, one_shots = 0;
    for (const auto& child : children) {
        SCOPED_TRACE(child.dump());
        for (const auto& arg : child["argv"]) EXPECT_FALSE(mentions_secret(arg.get<std::string>()));
        for (const auto& variable : child["env"]) EXPECT_FALSE(mentions_secret(variable.get<std::string>()));
        const auto& argv = child["argv"];
        if (argv.size() == 2 && argv[1] == "server") {
            ++servers;
        } else {
            ++one_shots;
            EXPECT_EQ(argv.size(), 3u);
            EXPECT_EQ(argv[2], "user-1");
        }
    }
    EXPECT_EQ(servers, 3u);  // the start, the restart after the crash, the start that never got ready
    EXPECT_EQ(one_shots, 2u);

    std::size_t requests_with_secrets = 0, secret_lines = 0;
    for (const auto& entry : dir.stdin_lines()) {
        const std::string text = entry["line"];
        if (!mentions_secret(text)) continue;
        json line = json::parse(text);
        if (line.contains("command")) {
            // A persistent request: the secrets member holds them, the request key and
            // the attempt's wait, nothing else does.
            EXPECT_TRUE(line["secrets"].contains("request_key")) << text;
            EXPECT_TRUE(line["secrets"].contains("deadline_ms")) << text;
            line["secrets"].erase("request_key");
            line["secrets"].erase("deadline_ms");
            EXPECT_EQ(line["secrets"], json(SECRETS));
            line.erase("secrets");
            EXPECT_FALSE(mentions_secret(line.dump())) << text;
            ++requests_with_secrets;
        } else {
            // The one-shot run's standard-input line: the secrets, the request key and the run's wait.
            EXPECT_TRUE(line.contains("request_key")) << text;
            EXPECT_TRUE(line.contains("deadline_ms")) << text;
            line.erase("request_key");
            line.erase("deadline_ms");
            EXPECT_EQ(line, json(SECRETS));
            ++secret_lines;
        }
    }
    EXPECT_GE(requests_with_secrets, 3u);
    EXPECT_EQ(secret_lines, 2u);
    set_ready_timeout_for_testing(std::chrono::seconds(30));
}

}  // namespace
}  // namespace zorvs::bridge
