// The local model server's commands against a fake server speaking its
// /api/tags and /api/pull protocol on a random 127.0.0.1 port.
#include "support.hpp"
#include "../support/sanitizers.hpp"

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

// Runs the status, pull and start commands against a fake model server inside the test process. A
// test scripts the fake's answers, points the commands at its port and then checks the reply, the
// requests the fake received and the progress events the app emitted. The port override, the
// environment setting and the pull limits are shared by the whole process, so a test sets what it
// needs before the call and they are put back afterwards. Pulls also run against endless and
// silent streams, where the limits have to end them.
class LocalServerTest : public ModelsTest {
protected:
    void TearDown() override {
        // Zero removes the override, so the port follows the environment setting again. Without
        // these two resets, the next test would look for a server that has already gone.
        set_local_server_port_for_testing(0);
        unsetenv("ZORVS_BACKEND_MODEL_SERVER");
        ModelsTest::TearDown();
    }
    // Keeps the order in which the events were emitted, which the pull tests compare. Events with
    // other names are left out.
    std::vector<json> pull_events() const {
        std::vector<json> events;
        for (const auto& event : app_->events()) {
            if (event.name == "ollama-pull-progress") events.push_back(event.payload);
        }
        return events;
    }
    // Cuts at fixed byte counts regardless of content: ten bytes at size 7 give pieces of 7 and 3.
    // Empty text gives no pieces, and a size of 0 would never end.
    static std::vector<std::string> split_every(const std::string& text, std::size_t size) {
        std::vector<std::string> pieces;
        for (std::size_t at = 0; at < text.size(); at += size) pieces.push_back(text.substr(at, size));
        return pieces;
    }
};

TEST_F(LocalServerTest, StatusReadsTheModelListAndAnyTroubleAsNotRunning) {
    // Entries without a name, or with one that is not a string, are skipped, so four entries give
    // a and b. A JSON object without a usable list still counts as a running server, but a status
    // of 500 does not, even with a valid body.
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
        // Stops on a mismatch because the next line indexes the first call. It also holds a status
        // check to a single request.
        ASSERT_EQ(server.calls().size(), 1u);
        EXPECT_EQ(server.calls()[0].method + " " + server.calls()[0].target, "GET /api/tags");
    }
    // A refused connection reads the same as a bad answer: not running, with an empty list and no
    // error.
    set_local_server_port_for_testing(FakeModelServer::closed_port());
    EXPECT_EQ(call("check_ollama_status").text, R"({"running":false,"models":[]})");
}

TEST_F(LocalServerTest, TheServerIsTheOneTheBackendsSettingNames) {
    FakeModelServer server([](const HttpCall&) { return json_answer(R"({"models":[{"name":"mistral:latest"}]})"); });
    // An override would hide the setting under test, so it is cleared first.
    set_local_server_port_for_testing(0);
    // The same server spelled three ways: with a scheme, as localhost with a trailing slash, and
    // as a bare host and port.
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
    // With neither an override nor a setting, the port falls back to 11434.
    EXPECT_EQ(local_server_port(), 11434);
    // A server on another computer is not started from here, and the answer says so.
    setenv("ZORVS_BACKEND_MODEL_SERVER", "http://10.1.2.3:11434", 1);
    // Here 0 means that the setting names no server on this computer, although the address itself
    // has a port.
    EXPECT_EQ(local_server_port(), 0);
    const auto refused = call("start_ollama");
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.error, ::testing::HasSubstr("another computer (http://10.1.2.3:11434)"));
}

TEST_F(LocalServerTest, AServerThatNeverAnswersReadsAsNotRunning) {
    FakeModelServer server([](const HttpCall&) {
        Answer answer;
        // The fake then sends not even a status line and keeps the connection open, so the
        // client's own time limit has to end the call.
        answer.hang = true;
        return answer;
    });
    set_local_server_port_for_testing(server.port());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call("check_ollama_status").text, R"({"running":false,"models":[]})");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));  // only catches a hang
}

TEST_F(LocalServerTest, APullGivesOneEventPerJsonLineAcrossChunksThenDone) {
    // Mixes the cases a line reader has to handle: spaces around an object, blank lines, text that
    // is not JSON, counts of 1.5 and -1, and a last line without a line feed. The blank lines, the
    // bad text and the unfinished last line give no event; the two odd counts become null.
    const std::string body =
        "{\"status\":\"pulling manifest\"}\n"
        "  {\"status\":\"downloading\",\"digest\":\"sha256:ab\",\"total\":100,\"completed\":50}  \n"
        "\n\n"
        "{\"status\":\"downloading\",\"digest\":\"sha256:ab\",\"total\":100,\"completed\":1.5}\n"
        "not json\n"
        "{\"status\":\"verifying\",\"completed\":-1}\n{\"status\":\"success\"}\n"
        "{\"status\":\"no line feed\"}";
    FakeModelServer server([&](const HttpCall& call) {
        // A pull sent to another path gets a 404 and fails, so the path is checked along with the
        // reply.
        if (call.target != "/api/pull") return json_answer("{}", 404, "Not Found");
        // Seven bytes are shorter than any JSON line here, so objects arrive split and the client
        // has to join pieces before parsing.
        return Answer{200, "OK", "application/x-ndjson", split_every(body, 7), false};
    });
    set_local_server_port_for_testing(server.port());
    Reply reply = call("pull_ollama_model", {{"modelName", "qwen2.5:7b"}});
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.text, "true");

    ASSERT_EQ(server.calls().size(), 1u);
    EXPECT_EQ(server.calls()[0].method, "POST");
    // Compared as parsed JSON, so the order of the keys in the request does not matter.
    EXPECT_EQ(json::parse(server.calls()[0].body), json::parse(R"({"name":"qwen2.5:7b","stream":true})"));
    EXPECT_NE(server.calls()[0].head.find("Content-Type: application/json"), std::string::npos);

    // Builds the event expected for one line. A count missing from the line is null, while a
    // missing digest is an empty string.
    const auto progress = [](const char* status, json completed, json total, const char* digest) {
        return json{{"model", "qwen2.5:7b"},
                    {"status", status},
                    {"completed", completed},
                    {"total", total},
                    {"digest", digest}};
    };
    // The closing done event is written out by hand because, unlike the line events, it has no
    // digest key.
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
    // The error text is split between two pieces after "pull model", so the full message in the
    // reply shows that the line was joined first.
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
    // The three events are the manifest line, the error text shown as a status, and done, which is
    // emitted although the pull failed.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].at("status"), "pull model manifest: file does not exist");
    EXPECT_EQ(events[2].at("status"), "done");  // the card clears
}

TEST_F(LocalServerTest, ARefusedOrUnreachablePullFailsWithoutEvents) {
    {
        // The inner block stops this server before the unreachable case begins.
        FakeModelServer server([](const HttpCall&) { return json_answer(R"({"error":"no"})", 404, "Not Found"); });
        set_local_server_port_for_testing(server.port());
        EXPECT_EQ(call("pull_ollama_model", {{"modelName", "m"}}).error,
                  "Ollama pull failed with status: 404 Not Found");
    }
    set_local_server_port_for_testing(FakeModelServer::closed_port());
    // Just the start is compared, since the rest describes the connection failure.
    EXPECT_THAT(call("pull_ollama_model", {{"modelName", "m"}}).error,
                ::testing::StartsWith("Failed to connect to Ollama: "));
    // Covers both pulls: one that fails before its stream begins emits not even the final done.
    EXPECT_TRUE(pull_events().empty());
}

// The peak resident memory of this process so far, in bytes.
std::uint64_t peak_memory() {
    // This is a Linux file. Where it cannot be opened the loop does not run and the result is 0,
    // so the measured growth is 0 too.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The value follows the six characters of the label and is given in kB; stoull skips the
        // blanks before it and stops at the unit. For example, "VmHWM: 2048 kB" gives 2048 * 1024
        // = 2097152.
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// Hostile pulls: a line without end, a stream without end, a stream that
// stops talking. Each fails with its own words, soon, holding little memory.
TEST_F(LocalServerTest, AnEndlessLineAnEndlessStreamOrASilentServerEndsThePullWithItsBound) {
    // At a little under a thousand bytes, a line stays far below the 65536 limit, so repeating it
    // can only run into the limits on total size or time.
    const std::string progress_line =
        json{{"status", "downloading"}, {"digest", "sha256:" + std::string(900, 'a')}, {"total", 9}, {"completed", 1}}
            .dump() +
        "\n";
    // The sending happens in the loop condition, which is why the body is empty. It ends when the
    // client leaves or a send fails, so the producer returns and the fake server can finish.
    const auto until_gone = [](zorvs::test::HttpResponder& client, const std::function<bool()>& send_one) {
        while (!client.client_left() && send_one()) {
        }
    };
    // The limits are, in order, bytes per line, bytes in total, seconds of silence and seconds in
    // total. Each row lets one of them be reached long before the others, so the error text tells
    // which one ended the pull.
    const struct {
        const char* name;
        PullLimits limits;
        std::function<void(zorvs::test::HttpResponder&)> produce;
        std::string error;
    } cases[] = {
        {"one line of 300 MB", PullLimits{},
         [&](zorvs::test::HttpResponder& client) {
             const std::string piece(1024 * 1024, 'x');
             int sent = 0;
             // Stops after 300 pieces even if the client stays, so a client that kept the whole
             // line would show it as memory growth instead of running forever.
             until_gone(client, [&] { return sent++ < 300 && client.chunk(piece); });
         },
         "Ollama pull failed: the server sent a progress line longer than 65536 bytes"},
        {"lines without end", PullLimits{64 * 1024, 4 * 1024 * 1024, 300, 3600},
         [&](zorvs::test::HttpResponder& client) { until_gone(client, [&] { return client.chunk(progress_line); }); },
         "Ollama pull failed: the server sent more than 4194304 bytes of progress"},
        {"a slow stream without end", PullLimits{64 * 1024, 256ull << 20, 300, 3},
         [&](zorvs::test::HttpResponder& client) {
             until_gone(client, [&] {
                 // A line every 50 ms keeps the silence limit from being reached, and the roughly
                 // 60 lines sent in 3 seconds are far below the size limit.
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
                 return client.chunk(progress_line);
             });
         },
         "Ollama pull failed: it took longer than 3 seconds"},
        {"a silent server", PullLimits{64 * 1024, 256ull << 20, 2, 3600},
         [&](zorvs::test::HttpResponder& client) {
             client.chunk("{\"status\":\"pulling manifest\"}\n");
             // Sends nothing more and only watches for the client to leave; returning true keeps
             // the loop waiting.
             until_gone(client, [] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                 return true;
             });
         },
         "Ollama pull failed: the server sent nothing for 2 seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeModelServer server(Streamed{"application/x-ndjson", c.produce});
        set_local_server_port_for_testing(server.port());
        set_pull_limits_for_testing(c.limits);
        // The peak does not fall when memory is freed, so each case is measured against the peak
        // reached before it. The fake runs in this process, so its own buffers count too.
        const std::uint64_t before = peak_memory();
        const auto started = std::chrono::steady_clock::now();
        Reply reply = call("pull_ollama_model", {{"modelName", "m"}});
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                started);
        const std::uint64_t grew = peak_memory() - before;
        // TearDown does not reset the limits, so they go back to the defaults here, straight after
        // the call.
        set_pull_limits_for_testing(PullLimits{});
        std::printf("pull with %s: failed after %lld ms, peak memory grew by %.1f MiB\n", c.name,
                    static_cast<long long>(took.count()), static_cast<double>(grew) / (1024 * 1024));
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, c.error);
        if (!ZORVS_UNDER_ASAN) {  // the sanitizer's allocator keeps freed memory
            EXPECT_LT(grew, 64u * 1024 * 1024);
        }
        EXPECT_LT(took, std::chrono::seconds(120));  // only catches a hang
    }
}

// The model list takes a bounded answer and a bounded number of names.
TEST_F(LocalServerTest, TheModelListIsCappedInNamesAndInBytes) {
    json many = json::array();
    for (int i = 0; i < 5000; ++i) many.push_back({{"name", "m" + std::to_string(i)}});
    // The name alone is as long as the cap, so the JSON around it takes the body over.
    const std::string huge = R"({"models":[{"name":")" + std::string(kMaxTagsBody, 'n') + R"("}]})";
    // Too many names cut the list and leave the server running, while too many bytes discard the
    // whole answer. The first row needs kMaxListedModels to stay at or below 5000.
    const struct {
        const char* name;
        std::string body;
        std::size_t names;
        bool running;
    } cases[] = {
        {"5000 names", json{{"models", many}}.dump(), kMaxListedModels, true},
        {"a body over the cap", huge, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeModelServer server([&](const HttpCall&) {
            // Large pieces keep this quick, since the fake pauses 15 ms after each one.
            return Answer{200, "OK", "application/json", split_every(c.body, 1 << 20), false};
        });
        set_local_server_port_for_testing(server.port());
        const json status = json::parse(call("check_ollama_status").text);
        EXPECT_EQ(status.at("running"), c.running);
        EXPECT_EQ(status.at("models").size(), c.names);
        std::printf("model list of %s: %zu names kept\n", c.name, status.at("models").size());
    }
}

// The bundled server beside the executable writes what it was started with.
TEST_F(LocalServerTest, StartUsesARunningServerAndOtherwiseStartsTheBundledOne) {
    // Lays out an installation: the server program in ollama/ollama and its models in
    // models/ollama, both beside the executable path set below.
    const fs::path app = root() / "app";
    fs::create_directories(app / "ollama");
    fs::create_directories(app / "models" / "ollama");
    const fs::path marker = root() / "started.txt";
    {
        // The block closes the script before it is run; Linux refuses to execute a file that is
        // still open for writing.
        std::ofstream script(app / "ollama" / "ollama");
        // Writes to a temporary name and then renames it, so the marker appears with its line
        // complete and the wait below cannot read it half written.
        script << "#!/bin/sh\necho \"$@ $OLLAMA_MODELS\" > '" << marker.string() << ".tmp'\nmv '" << marker.string()
               << ".tmp' '" << marker.string() << "'\n";
    }
    fs::permissions(app / "ollama" / "ollama", fs::perms::owner_all);
    bridge::set_executable_path_for_testing(app / "zorvs");

    {
        FakeModelServer running([](const HttpCall&) { return json_answer("{}"); });
        set_local_server_port_for_testing(running.port());
        EXPECT_EQ(call("start_ollama").text, "true");
        // A server started by mistake would need a moment to write its marker, so checking at once
        // could miss it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(fs::exists(marker)) << "a second server was started";
    }

    set_local_server_port_for_testing(FakeModelServer::closed_port());
    EXPECT_EQ(call("start_ollama").text, "true");
    // The command can return before the script has run, so this waits up to 100 * 50 ms = 5
    // seconds and stops as soon as the marker exists.
    for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    // The script echoes its arguments and then OLLAMA_MODELS, so one line checks both the serve
    // argument and the models folder.
    EXPECT_EQ(line, "serve " + (app / "models" / "ollama").string());
}

}  // namespace
}  // namespace zorvs::models::test
