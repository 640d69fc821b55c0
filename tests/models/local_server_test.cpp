// The local model server's commands against a fake server speaking its
// /api/tags and /api/pull protocol on a random 127.0.0.1 port.
#include "support.hpp"

#include "fake_model_server.hpp"
#include "models/local_server.hpp"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace zorvs::models::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class LocalServerTest : public ModelsTest {
protected:
    void TearDown() override {
        set_local_server_port_for_testing(0);
        unsetenv("ZORVS_BACKEND_MODEL_SERVER");
        ModelsTest::TearDown();
    }
    std::vector<json> pull_events() const {
        std::vector<json> events;
        for (const auto& event : app_->events()) {
            if (event.name == "ollama-pull-progress") events.push_back(event.payload);
        }
        return events;
    }
    static std::vector<std::string> split_every(const std::string& text, std::size_t size) {
        std::vector<std::string> pieces;
        for (std::size_t at = 0; at < text.size(); at += size) pieces.push_back(text.substr(at, size));
        return pieces;
    }
};

TEST_F(LocalServerTest, StatusReadsTheModelListAndAnyTroubleAsNotRunning) {
    const struct {
        Answer answer;
        const char* expected;
    } cases[] = {
        {json_answer(R"({"models":[{"name":"a"},{"size":1},{"name":7},{"name":"b"}]})"),
         R"({"running":true,"models":["a","b"]})"},
        {json_answer("{}"), R"({"running":true,"models":[]})"},
        {json_answer(R"({"models":"none"})"), R"({"running":true,"models":[]})"},
        {json_answer(R"({"models":[]})", 500, "Internal Server Error"), R"({"running":false,"models":[]})"},
        {Answer{200, "OK", "text/html", {"<html>not json</html>"}, false}, R"({"running":false,"models":[]})"},
    };
    for (const auto& c : cases) {
        FakeModelServer server([&](const HttpCall&) { return c.answer; });
        set_local_server_port_for_testing(server.port());
        EXPECT_EQ(call("check_ollama_status").text, c.expected);
        ASSERT_EQ(server.calls().size(), 1u);
        EXPECT_EQ(server.calls()[0].method + " " + server.calls()[0].target, "GET /api/tags");
    }
    set_local_server_port_for_testing(FakeModelServer::closed_port());
    EXPECT_EQ(call("check_ollama_status").text, R"({"running":false,"models":[]})");
}

TEST_F(LocalServerTest, TheServerIsTheOneTheBackendsSettingNames) {
    FakeModelServer server([](const HttpCall&) { return json_answer(R"({"models":[{"name":"mistral:latest"}]})"); });
    set_local_server_port_for_testing(0);
    const struct {
        std::string setting;
        std::uint16_t port;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(server.port()), server.port()},
        {"http://localhost:" + std::to_string(server.port()) + "/", server.port()},
        {"127.0.0.1:" + std::to_string(server.port()), server.port()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        setenv("ZORVS_BACKEND_MODEL_SERVER", c.setting.c_str(), 1);
        EXPECT_EQ(local_server_port(), c.port);
        EXPECT_EQ(call("check_ollama_status").text, R"({"running":true,"models":["mistral:latest"]})");
    }
    unsetenv("ZORVS_BACKEND_MODEL_SERVER");
    EXPECT_EQ(local_server_port(), 11434);
    // A server on another computer is not started from here, and the answer says so.
    setenv("ZORVS_BACKEND_MODEL_SERVER", "http://10.1.2.3:11434", 1);
    EXPECT_EQ(local_server_port(), 0);
    const auto refused = call("start_ollama");
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.error, ::testing::HasSubstr("another computer (http://10.1.2.3:11434)"));
}

TEST_F(LocalServerTest, AServerThatNeverAnswersReadsAsNotRunning) {
    FakeModelServer server([](const HttpCall&) {
        Answer answer;
        answer.hang = true;
        return answer;
    });
    set_local_server_port_for_testing(server.port());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call("check_ollama_status").text, R"({"running":false,"models":[]})");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));  // only catches a hang
}

TEST_F(LocalServerTest, APullGivesOneEventPerJsonLineAcrossChunksThenDone) {
    const std::string body =
        "{\"status\":\"pulling manifest\"}\n"
        "  {\"status\":\"downloading\",\"digest\":\"sha256:ab\",\"total\":100,\"completed\":50}  \n"
        "\n\n"
        "{\"status\":\"downloading\",\"digest\":\"sha256:ab\",\"total\":100,\"completed\":1.5}\n"
        "not json\n"
        "{\"status\":\"verifying\",\"completed\":-1}\n{\"status\":\"success\"}\n"
        "{\"status\":\"no line feed\"}";
    FakeModelServer server([&](const HttpCall& call) {
        if (call.target != "/api/pull") return json_answer("{}", 404, "Not Found");
        return Answer{200, "OK", "application/x-ndjson", split_every(body, 7), false};
    });
    set_local_server_port_for_testing(server.port());
    Reply reply = call("pull_ollama_model", {{"modelName", "qwen2.5:7b"}});
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.text, "true");

    ASSERT_EQ(server.calls().size(), 1u);
    EXPECT_EQ(server.calls()[0].method, "POST");
    EXPECT_EQ(json::parse(server.calls()[0].body), json::parse(R"({"name":"qwen2.5:7b","stream":true})"));
    EXPECT_NE(server.calls()[0].head.find("Content-Type: application/json"), std::string::npos);

    const auto progress = [](const char* status, json completed, json total, const char* digest) {
        return json{{"model", "qwen2.5:7b"},
                    {"status", status},
                    {"completed", completed},
                    {"total", total},
                    {"digest", digest}};
    };
    const std::vector<json> expected = {
        progress("pulling manifest", nullptr, nullptr, ""),
        progress("downloading", 50, 100, "sha256:ab"),
        progress("downloading", nullptr, 100, "sha256:ab"),
        progress("verifying", nullptr, nullptr, ""),
        progress("success", nullptr, nullptr, ""),
        {{"model", "qwen2.5:7b"}, {"status", "done"}, {"completed", nullptr}, {"total", nullptr}},
    };
    EXPECT_EQ(pull_events(), expected);
}

TEST_F(LocalServerTest, AnErrorLineFailsThePullAfterShowingItAndTheFinalDone) {
    FakeModelServer server([](const HttpCall&) {
        return Answer{200,
                      "OK",
                      "application/x-ndjson",
                      {"{\"status\":\"pulling manifest\"}\n{\"error\":\"pull model",
                       " manifest: file does not exist\"}\n"},
                      false};
    });
    set_local_server_port_for_testing(server.port());
    Reply reply = call("pull_ollama_model", {{"modelName", "nosuch:1b"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "Ollama pull failed: pull model manifest: file does not exist");
    const auto events = pull_events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].at("status"), "pull model manifest: file does not exist");
    EXPECT_EQ(events[2].at("status"), "done");  // the card clears
}

TEST_F(LocalServerTest, ARefusedOrUnreachablePullFailsWithoutEvents) {
    {
        FakeModelServer server([](const HttpCall&) { return json_answer(R"({"error":"no"})", 404, "Not Found"); });
        set_local_server_port_for_testing(server.port());
        EXPECT_EQ(call("pull_ollama_model", {{"modelName", "m"}}).error,
                  "Ollama pull failed with status: 404 Not Found");
    }
    set_local_server_port_for_testing(FakeModelServer::closed_port());
    EXPECT_THAT(call("pull_ollama_model", {{"modelName", "m"}}).error,
                ::testing::StartsWith("Failed to connect to Ollama: "));
    EXPECT_TRUE(pull_events().empty());
}

// The bundled server beside the executable writes what it was started with.
TEST_F(LocalServerTest, StartUsesARunningServerAndOtherwiseStartsTheBundledOne) {
    const fs::path app = root() / "app";
    fs::create_directories(app / "ollama");
    fs::create_directories(app / "models" / "ollama");
    const fs::path marker = root() / "started.txt";
    {
        std::ofstream script(app / "ollama" / "ollama");
        script << "#!/bin/sh\necho \"$@ $OLLAMA_MODELS\" > '" << marker.string() << ".tmp'\nmv '" << marker.string()
               << ".tmp' '" << marker.string() << "'\n";
    }
    fs::permissions(app / "ollama" / "ollama", fs::perms::owner_all);
    bridge::set_executable_path_for_testing(app / "zorvs");

    {
        FakeModelServer running([](const HttpCall&) { return json_answer("{}"); });
        set_local_server_port_for_testing(running.port());
        EXPECT_EQ(call("start_ollama").text, "true");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(fs::exists(marker)) << "a second server was started";
    }

    set_local_server_port_for_testing(FakeModelServer::closed_port());
    EXPECT_EQ(call("start_ollama").text, "true");
    for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "serve " + (app / "models" / "ollama").string());
}

}  // namespace
}  // namespace zorvs::models::test
