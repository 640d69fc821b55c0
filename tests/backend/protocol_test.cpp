// The protocol of the real executable: ready line, replies by id, malformed
// input, shutdown and end of input, one-shot runs, --version, request log.
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "backend_process.hpp"

namespace zorvs::backend::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets an empty data home. `home` comes first because the initialiser of `environment`
// reads its path.
class ProtocolTest : public ::testing::Test {
protected:
    TempDir home;
    Environment environment = data_environment(home.path());
};

TEST_F(ProtocolTest, ReadyLineComesFirstAndIsExact) {
    // Uses `BackendProcess` directly, since the `Server` constructor would already have consumed
    // the ready line. The text is compared as it stands, so even a change of spacing fails.
    BackendProcess process({"server"}, environment);
    EXPECT_EQ(process.read_line(), R"({"ready":true})");
}

TEST_F(ProtocolTest, ConcurrentRequestsAreAnsweredOutOfOrderWithTheirIds) {
    Server server(environment);
    // The requests go out through the process with hand-written ids; `Server::call` would wait for
    // each reply and hide their order. The slow request is sent first on purpose.
    BackendProcess& process = server.process();
    // Account creation runs Argon2id over 64 MiB; the first-run check is
    // instant and must not wait behind it.
    process.send(
        {{"args", {"alice"}}, {"command", "create-user-account"}, {"id", "req_1"}, {"secrets", {{"password", "pw"}}}});
    process.send(
        {{"args", json::array()}, {"command", "check-first-run"}, {"id", "req_2"}, {"secrets", json::object()}});
    process.send(
        {{"args", json::array()}, {"command", "no-such-command"}, {"id", "req_3"}, {"secrets", json::object()}});
    std::vector<std::string> order;
    std::map<std::string, json> replies;
    for (int i = 0; i < 3; ++i) {
        auto line = process.read_json();
        ASSERT_TRUE(line);
        order.push_back((*line)["id"]);
        replies[(*line)["id"]] = *line;
    }
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()), (std::set<std::string>{"req_1", "req_2", "req_3"}));
    // Only the slow creation has a fixed place, at the end; the two quick replies may swap.
    EXPECT_EQ(order.back(), "req_1");
    EXPECT_EQ(replies["req_1"]["result"]["success"], true);
    EXPECT_EQ(replies["req_2"]["result"]["is_first_run"], true);
    EXPECT_EQ(replies["req_3"]["error"], "Unknown command: no-such-command");
    EXPECT_FALSE(replies["req_3"].contains("result"));
}

TEST_F(ProtocolTest, MalformedLinesAreSkippedOrRefusedAndTheServerGoesOn) {
    Server server(environment);
    BackendProcess& process = server.process();
    struct Case {
        std::string line;
        std::string id;  // empty: no reply is possible
        std::string error;
    };
    // 150,000 opening brackets and as many closing ones make the 300 KB.
    const std::string deep(150000, '[');  // 300 KB of nesting once overflowed the stack
    // The first six lines get no reply because no usable id can be taken from them: some are not
    // objects, one has a number as its id, and 1e400 is too large for a double, which spoils its
    // line even though an id is written there. The other four have a readable id and are refused
    // with a reason. The deep nesting appears in both groups, once bare and once inside a request
    // with an id.
    const std::vector<Case> cases = {
        {"not json at all", "", ""},
        {"   ", "", ""},
        {"[1,2]", "", ""},
        {R"({"id":7,"command":"warm-up"})", "", ""},
        {R"({"args":[],"command":"warm-up","id":"huge","secrets":{},"n":1e400})", "", ""},
        {deep + std::string(deep.size(), ']'), "", ""},
        {R"({"id":"bad_1","args":[]})", "bad_1", "Request has no command"},
        {R"({"id":"bad_2","command":"warm-up","args":[1]})", "bad_2", "Request args must be an array of strings"},
        {R"({"id":"bad_3","command":"warm-up","secrets":{"password":5}})", "bad_3",
         "Request secrets must be an object of strings"},
        {R"({"args":)" + deep + std::string(deep.size(), ']') + R"(,"command":"warm-up","id":"deep","secrets":{}})",
         "deep", "Request is nested deeper than 64 levels"},
    };
    // All lines are written before any reply is read, so one bad line must not stop the backend
    // from reading those after it.
    for (const Case& c : cases) process.write_raw(c.line + "\n");
    // Carriage return before the line feed, and a huge argument: still one request.
    process.write_raw(R"({"args":[")" + std::string(1 << 20, 'x') + R"("],"command":"nope","id":"big","secrets":{}})" +
                      "\r\n");
    // A valid request at the very end shows that the server still works after everything before
    // it.
    process.write_raw(R"({"args":[],"command":"warm-up","id":"ok","secrets":{}})"
                      "\n");
    std::map<std::string, json> replies;
    // Six replies are due: four refusals, one for "big" and one for "ok". An unexpected reply to a
    // skipped line would take the place of one of these and make a check below fail.
    for (int i = 0; i < 6; ++i) {
        auto line = process.read_json();
        ASSERT_TRUE(line) << "the backend stopped answering: " << process.drain_stderr();
        replies[(*line)["id"]] = *line;
    }
    for (const Case& c : cases) {
        if (c.id.empty()) continue;
        // The whole object is compared, so a refusal may carry nothing besides id and error. The
        // message shows only the first 80 characters, as one of these lines is over 300 KB long.
        EXPECT_EQ(replies[c.id], json({{"id", c.id}, {"error", c.error}})) << c.line.substr(0, 80);
    }
    EXPECT_EQ(replies["big"]["error"], "Unknown command: nope");
    EXPECT_EQ(replies["ok"]["result"]["success"], true);
    EXPECT_EQ(replies.size(), 6u);
}

// Both ways of ending let the requests in flight finish and write their reply.
TEST_F(ProtocolTest, ShutdownLineAndEndOfInputFinishRequestsInFlight) {
    for (bool by_shutdown_line : {true, false}) {
        // Each pass needs its own data home, because both create "bob". Declared before `process`,
        // it is also removed only after the backend has ended.
        TempDir data;
        BackendProcess process({"server"}, data_environment(data.path()));
        ASSERT_TRUE(process.read_line());
        process.send(
            {{"args", {"bob"}}, {"command", "create-user-account"}, {"id", "req_1"}, {"secrets", {{"password", "pw"}}}});
        if (by_shutdown_line) {
            // The input stays open in this branch, so the exit expected below can only come from
            // the shutdown line.
            process.write_raw(R"({"id":"shutdown","command":"shutdown"})"
                              "\n");
        } else {
            process.close_input();
        }
        // The creation is still running when the end is announced, so its reply has to be written
        // before the process exits with 0.
        auto reply = process.read_json();
        ASSERT_TRUE(reply) << by_shutdown_line;
        EXPECT_EQ((*reply)["id"], "req_1");
        EXPECT_EQ((*reply)["result"]["success"], true);
        EXPECT_EQ(process.wait_exit(), 0);
        // The process is gone by now, so this reads whatever is left in the pipe and then meets
        // the end of output.
        EXPECT_FALSE(process.read_line(1000)) << "nothing after the last reply";
    }
}

TEST_F(ProtocolTest, RequestsAfterTheShutdownLineAreNotServed) {
    BackendProcess process({"server"}, environment);
    ASSERT_TRUE(process.read_line());
    // Both lines go out in one write, so the late request is normally already waiting when the
    // shutdown line is handled. It must get no reply, not even an error.
    process.write_raw(R"({"id":"shutdown","command":"shutdown"})"
                      "\n"
                      R"({"args":[],"command":"warm-up","id":"late","secrets":{}})"
                      "\n");
    EXPECT_EQ(process.wait_exit(), 0);
    EXPECT_FALSE(process.read_line(1000));
}

TEST_F(ProtocolTest, OneShotPrintsTheResultOrFailsWithAReason) {
    // In this mode stdout holds the bare result, without the id and `result` wrapper of the
    // server's replies.
    auto first = run_one_shot({"check-first-run"}, "", environment);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(json::parse(first.out), json::parse(R"({"is_first_run":true,"users":[]})"));

    // Arguments go on the command line, but secrets go through stdin as one JSON line, which keeps
    // them out of the process list.
    auto created = run_one_shot({"create-user-account", "carol"},
                                R"({"password":"pw"})"
                                "\n",
                                environment);
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(json::parse(created.out)["user_id"], "carol");

    // A failure must leave stdout empty and give its reason on stderr with a non-zero status, so a
    // caller never takes an error for a result.
    auto wrong = run_one_shot({"list-zorvs", "carol"},
                              R"({"password":"nope"})"
                              "\n",
                              environment);
    EXPECT_NE(wrong.status, 0);
    EXPECT_EQ(wrong.out, "");
    EXPECT_NE(wrong.err.find("Invalid password"), std::string::npos) << wrong.err;

    auto missing = run_one_shot({"list-zorvs", "nobody"},
                                R"({"password":"pw"})"
                                "\n",
                                environment);
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("User not found"), std::string::npos) << missing.err;

    auto unknown = run_one_shot({"no-such-command"}, "{}\n", environment);
    EXPECT_NE(unknown.status, 0);
    EXPECT_NE(unknown.err.find("Unknown command"), std::string::npos);

    // The secrets must be a JSON object; this array is valid JSON but still has to be refused.
    auto bad_secrets = run_one_shot({"list-zorvs", "carol"}, "[\"pw\"]\n", environment);
    EXPECT_NE(bad_secrets.status, 0);
    EXPECT_EQ(bad_secrets.out, "");
}

TEST_F(ProtocolTest, VersionMatchesTheVersionFileBesideTheExecutable) {
    auto result = run_one_shot({"--version"}, "", environment);
    EXPECT_EQ(result.status, 0);
    std::ifstream file(backend_executable().parent_path() / "VERSION");
    std::string version;
    std::getline(file, version);
    // The number is fixed here as well as in the VERSION file, so both must change together when
    // the version is raised.
    EXPECT_EQ(version, "0.9.5");
    EXPECT_NE(result.out.find(version), std::string::npos) << result.out;
}

TEST_F(ProtocolTest, RequestLogHoldsCommandsAndArgumentsButNoSecrets) {
    // Lies inside the temporary home and so disappears with it.
    const fs::path log = home.path() / "requests.jsonl";
    {
        Environment without_log = environment;
        Server server(without_log);
        server.call("warm-up");
    }
    EXPECT_FALSE(fs::exists(log)) << "no log unless its setting asks for one";

    Environment with_log = environment;
    // `merged_environment` removes this setting when it comes from the surrounding shell and
    // applies a test's own value afterwards, so this one reaches the backend.
    with_log["ZORVS_BACKEND_REQUEST_LOG"] = log.string();
    {
        // The scope ends the server before the log is read, so both of its lines must be in the
        // file by then.
        Server server(with_log);
        server.call("create-user-account", {"dave"}, {{"password", "correct-horse-battery"}});
        server.call("save-api-key", {"dave", "openai"},
                    {{"password", "correct-horse-battery"}, {"api_key", "sk-test-0123456789abcdef"}});
    }
    // Writes to the same file from a separate process, so the log has to be appended to and not
    // started afresh.
    auto once = run_one_shot({"list-zorvs", "dave"},
                             R"({"password":"correct-horse-battery"})"
                             "\n",
                             with_log);
    EXPECT_EQ(once.status, 0) << once.err;

    std::ifstream file(log);
    std::vector<json> lines;
    std::string text, line;
    while (std::getline(file, line)) {
        // The raw text is kept beside the parsed lines, so the search for secrets below covers
        // every field and not just those checked by name.
        text += line + "\n";
        lines.push_back(json::parse(line));
    }
    // Two server calls and one one-shot run; the earlier "warm-up" ran without the setting and
    // adds nothing.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["command"], "create-user-account");
    EXPECT_EQ(lines[0]["args"], json({"dave"}));
    // The log tells which secrets were sent by name, while their values must appear nowhere in it.
    EXPECT_EQ(lines[0]["secret_names"], json({"password"}));
    EXPECT_EQ(lines[1]["command"], "save-api-key");
    EXPECT_EQ(lines[1]["args"], json({"dave", "openai"}));
    EXPECT_EQ(lines[2]["mode"], "oneshot");
    EXPECT_EQ(text.find("correct-horse-battery"), std::string::npos);
    EXPECT_EQ(text.find("sk-test-0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace zorvs::backend::testing
