/*
 * Drives the bridge against a fake backend process and checks both what the caller gets back and
 * what the backend was sent. A request goes through sidecar_execute for a single attempt, or
 * through sidecar_execute_with_retry, which can restart the backend and finally fall back to a
 * one-shot run. The test directory records process starts and standard-input lines, while the
 * recording app collects emitted events. The held backend, its pending requests and the ready
 * timeout are shared by the whole process, so a test that shortens the timeout puts it back before
 * its assertions can return early.
 */
#include "bridge/oneshot.hpp"
#include "bridge/protocol.hpp"
#include "bridge/sidecar.hpp"

#include "support.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <future>
#include <thread>

namespace zorvs::bridge {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::AppDirectory;
using test::RecordingApp;

// Signal 0 delivers nothing and only asks whether the pid exists. A zombie still counts as
// existing, so true means the child was reaped as well as dead. The errno test comes second
// because errno has meaning only after kill failed.
bool process_gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// Skips the four characters of "req_", so "req_12" gives 12. Comparing numbers matters once the
// digit count changes: as text, "req_10" would sort before "req_9".
std::uint64_t id_number(const json& reply) { return std::stoull(reply.at("id").get<std::string>().substr(4)); }

// Each test gets a new fixture, hence its own directory and event recorder. No backend runs until
// start() is called, or until a retrying call with a handle brings one up, and some tests depend
// on that empty beginning.
class Sidecar : public ::testing::Test {
protected:
    AppDirectory dir;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();

    // A failed ASSERT_TRUE leaves only this helper, and the test body carries on after it.
    void start() { ASSERT_TRUE(start_sidecar(app).ok()); }
    // Counts lines sent, not calls made: a call that is resent after a crash adds two, which is
    // how the tests tell a retry from a single attempt.
    std::size_t lines_with_command(const std::string& command) const {
        std::size_t count = 0;
        for (auto& entry : dir.stdin_lines()) {
            // Parsing without exceptions turns a line that is not JSON into a discarded value. The
            // is_object check must come before value(), which throws on anything but an object.
            auto line = json::parse(entry["line"].get<std::string>(), nullptr, false);
            if (line.is_object() && line.value("command", "") == command) ++count;
        }
        return count;
    }
};

TEST_F(Sidecar, RepliesAreMatchedByIdInAnyOrder) {
    start();
    std::vector<std::string> finished;
    std::mutex finished_mutex;
    auto slow = std::async(std::launch::async, [&] {
        // The reply is awaited before the mutex is taken. Holding the lock during the 400 ms sleep
        // would make the quick call wait for it and spoil the recorded order.
        auto r = sidecar_execute_with_retry(10, "sleep", {"400", "slow"}, {}, app);
        std::lock_guard lock(finished_mutex);
        finished.push_back("slow");
        return r;
    });
    // A head start of 50 ms puts the slow request on the wire first, leaving about 350 ms in which
    // the quick reply can overtake it.
    std::this_thread::sleep_for(50ms);
    auto quick = sidecar_execute_with_retry(10, "echo", {"quick"}, {}, app);
    {
        std::lock_guard lock(finished_mutex);
        finished.push_back("quick");
    }
    auto slow_result = slow.get();
    ASSERT_TRUE(quick.ok()) << quick.error();
    ASSERT_TRUE(slow_result.ok()) << slow_result.error();
    EXPECT_EQ(quick.value()["args"], json::array({"quick"}));
    EXPECT_EQ(slow_result.value()["args"], json::array({"400", "slow"}));
    EXPECT_EQ(finished, (std::vector<std::string>{"quick", "slow"}));
}

TEST_F(Sidecar, BackendReportedFailuresAreReturnedWithoutRetry) {
    start();
    const pid_t pid = *sidecar_pid_for_testing();
    struct Case {
        std::string command;
        std::vector<std::string> args;
        std::string expected;
    };
    // The retrying call returns the backend's text without the "[APP] " prefix. The last row shows
    // that an empty message is still a failure, so callers must test ok() and not the length of
    // the text.
    const Case cases[] = {
        {"error-null", {}, "Unknown sidecar error"},
        {"error", {"User not found"}, "User not found"},
        {"error", {""}, ""},
    };
    for (const auto& c : cases) {
        auto r = sidecar_execute_with_retry(10, c.command, c.args, {}, app);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.expected);
    }
    // The prefix stays on for callers of the single attempt.
    auto direct = sidecar_execute(10, "error", {"boom"}, {}, app);
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(direct.error(), "[APP] boom");

    EXPECT_EQ(lines_with_command("error-null"), 1u);
    // Two table rows and the direct call make three. A retry of any of them would raise the count.
    EXPECT_EQ(lines_with_command("error"), 3u);
    EXPECT_EQ(sidecar_pid_for_testing(), pid);  // no restart
    EXPECT_EQ(dir.server_starts().size(), 1u);
}

TEST_F(Sidecar, NoReadyLineTimesOutStopsAndReaps) {
    dir.write_config({{"no_ready", true}});
    set_ready_timeout_for_testing(700ms);
    const auto began = std::chrono::steady_clock::now();
    auto started = start_sidecar(app);
    const auto waited = std::chrono::steady_clock::now() - began;
    // Restored before the first ASSERT, since a failing ASSERT returns from the test and would
    // leave the 700 ms limit in force for later ones.
    set_ready_timeout_for_testing(30s);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "[SIDECAR] Timed out waiting for ready signal");
    EXPECT_GE(waited, 700ms);
    EXPECT_FALSE(sidecar_pid_for_testing());
    EXPECT_FALSE(is_sidecar_ready());
    // Stopped and reaped: no child of ours is left, running or a zombie. A
    // slow (instrumented) fake may not have written down its start yet.
    errno = 0;
    // With WNOHANG, waitpid returns 0 while a child is running and a pid when it collects a
    // zombie. Only -1 with ECHILD proves that neither kind is left.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    const auto starts = dir.server_starts();
    ASSERT_LE(starts.size(), 1u);
    for (const auto& start : starts) EXPECT_TRUE(process_gone(start["pid"].get<pid_t>()));
}

TEST_F(Sidecar, StartWhileHeldSucceedsAtOnce) {
    start();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(start_sidecar(app).ok());
    // The time bound and the single recorded start together show that the second call reuses the
    // held process.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 100ms);
    EXPECT_EQ(dir.server_starts().size(), 1u);
}

TEST_F(Sidecar, CrashWithRequestPendingRestartsAndRetries) {
    start();
    const pid_t first = *sidecar_pid_for_testing();
    // The backend dies on the first delivery of this command and answers the second, so success
    // here needs a restart followed by a resend.
    auto r = sidecar_execute_with_retry(10, "crash-once", {"marker"}, {}, app);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()["args"], json::array({"marker"}));
    EXPECT_FALSE(r.value().contains("mode"));  // answered by the restarted backend, not the one-shot run
    ASSERT_TRUE(sidecar_pid_for_testing());
    EXPECT_NE(*sidecar_pid_for_testing(), first);
    EXPECT_TRUE(process_gone(first));  // the crashed child was reaped by the restart
    EXPECT_EQ(dir.server_starts().size(), 2u);
}

TEST_F(Sidecar, TerminationFailsEveryWaitingRequest) {
    start();
    std::vector<std::future<Result<json>>> waiting;
    for (int i = 0; i < 4; ++i) {
        waiting.push_back(
            std::async(std::launch::async, [] { return sidecar_execute(10, "sleep", {"5000"}, {}, nullptr); }));
    }
    // Gives all four requests time to be sent and registered. They sleep for 5 s, so none can be
    // answered before the kill.
    std::this_thread::sleep_for(200ms);
    ::kill(*sidecar_pid_for_testing(), SIGKILL);
    for (auto& w : waiting) {
        // A single attempt neither restarts nor resends, so the raw termination text reaches the
        // caller. It has to come from the death of the process, as the 10 s limit would give a
        // time-out text instead.
        auto r = w.get();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Sidecar process terminated");
    }
    EXPECT_FALSE(is_sidecar_ready());
    // Without a backend the single attempt fails with its own text and does not start one.
    auto next = sidecar_execute(10, "echo", {}, {}, nullptr);
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error(), "Sidecar not ready");
}

TEST_F(Sidecar, ConcurrentFailuresRestartOnce) {
    start();
    std::vector<std::future<Result<json>>> waiting;
    for (int i = 0; i < 8; ++i) {
        waiting.push_back(std::async(std::launch::async, [this, i] {
            return sidecar_execute_with_retry(10, "sleep", {"300", std::to_string(i)}, {}, app);
        }));
    }
    // At 100 ms the eight sleepers of 300 ms are normally still waiting, so the crash takes all of
    // them down along with the request that caused it.
    std::this_thread::sleep_for(100ms);
    auto crash = sidecar_execute_with_retry(10, "crash-once", {"m"}, {}, app);
    ASSERT_TRUE(crash.ok()) << crash.error();
    for (int i = 0; i < 8; ++i) {
        auto r = waiting[i].get();
        ASSERT_TRUE(r.ok()) << r.error();
        // Each future must get its own index back, which shows that resent requests are not mixed
        // up after the restart.
        EXPECT_EQ(r.value()["args"], json::array({"300", std::to_string(i)}));
    }
    // Nine requests failed with the same process; one restart served them all.
    EXPECT_EQ(dir.server_starts().size(), 2u);
}

TEST_F(Sidecar, LateReplyAfterTimeOutIsDropped) {
    start();
    // The call gives up at 1 s while the backend answers at about 1.5 s. The 800 ms pause below
    // runs to about 1.8 s, past that answer.
    auto late = sidecar_execute(1, "sleep", {"1500", "late"}, {}, app);
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), "Sidecar command 'sleep' timed out after 1s");
    // The time-out itself removes the pending entry, so the late reply finds no request to
    // complete.
    EXPECT_EQ(pending_request_count_for_testing(), 0u);
    std::this_thread::sleep_for(800ms);  // the late reply arrives meanwhile
    auto fresh = sidecar_execute(5, "echo", {"fresh"}, {}, app);
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    EXPECT_EQ(fresh.value()["args"], json::array({"fresh"}));
    EXPECT_EQ(pending_request_count_for_testing(), 0u);
}

// A command not safe to run twice: its time-out fails it once, the backend
// left running and nothing resent.
TEST_F(Sidecar, ATimedOutCallThatMustNotRunTwiceFailsWithoutRestartOrResend) {
    start();
    const pid_t pid = *sidecar_pid_for_testing();
    // Only the last argument differs from the default behaviour, under which a time-out leads to a
    // restart and a second send.
    auto r = sidecar_execute_with_retry(1, "sleep", {"1500", "once"}, {}, app, OnTimeout::fail);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Sidecar command 'sleep' timed out after 1s");
    EXPECT_EQ(lines_with_command("sleep"), 1u);
    EXPECT_EQ(dir.server_starts().size(), 1u);
    EXPECT_EQ(sidecar_pid_for_testing(), pid);
    EXPECT_TRUE(is_sidecar_ready());
    // Children include one-shot runs as well as servers, so a count of one leaves room for the
    // server alone.
    EXPECT_TRUE(dir.children().size() == 1u) << "no one-shot run either";

    // A death is no time-out: that call is still resent (under its one key).
    auto crashed = sidecar_execute_with_retry(5, "crash-once", {"marker"}, {}, app, OnTimeout::fail);
    ASSERT_TRUE(crashed.ok()) << crashed.error();
    EXPECT_EQ(lines_with_command("crash-once"), 2u);
}

// Every attempt of one call carries one request key; another call another.
TEST_F(Sidecar, TheRetryAndTheOneShotFallbackCarryTheCallsOneRequestKey) {
    // Returns the keys in the order the lines were recorded. One-shot lines name no command, so
    // they are added whatever command was asked for; the two uses below come before any one-shot
    // run.
    const auto keys_of = [&](const std::string& command) {
        std::vector<std::string> keys;
        for (auto& entry : dir.stdin_lines()) {
            auto line = json::parse(entry["line"].get<std::string>(), nullptr, false);
            if (line.is_object() && line.value("command", "") == command)
                keys.push_back(line["secrets"].value("request_key", ""));
            // The one-shot run's secrets line carries it under the same name.
            if (line.is_object() && !line.contains("command") && line.contains("request_key"))
                keys.push_back(line["request_key"]);
        }
        return keys;
    };
    start();
    ASSERT_TRUE(sidecar_execute_with_retry(5, "crash-once", {"m1"}, {}, app).ok());
    const auto retried = keys_of("crash-once");
    ASSERT_EQ(retried.size(), 2u);
    EXPECT_EQ(retried[0], retried[1]);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The length checked next is 3 for "rk_" plus 32 hex digits, at 4 bits each.
    EXPECT_EQ(retried[0].rfind("rk_", 0), 0u);
    EXPECT_EQ(retried[0].size(), 35u);  // 128 random bits in hex

    ASSERT_TRUE(sidecar_execute_with_retry(5, "echo", {"a"}, {}, app).ok());
    ASSERT_TRUE(sidecar_execute_with_retry(5, "echo", {"a"}, {}, app).ok());
    const auto echoed = keys_of("echo");
    ASSERT_EQ(echoed.size(), 2u);
    EXPECT_NE(echoed[0], echoed[1]) << "the same arguments asked twice are two calls";

    // The persistent backend dies on the call, its restart never gets ready:
    // the one-shot run is the same call, with the same key.
    stop_sidecar();
    // This start must come before the configuration change, because the first backend has to get
    // ready and take the request. Only the restart after the crash is meant to hang.
    start();
    dir.write_config({{"no_ready", true}});
    set_ready_timeout_for_testing(300ms);
    // The password lets the loop below recognise the one-shot line, which carries no command name.
    auto fallen = sidecar_execute_with_retry(5, "crash-once", {"m2"}, {{"password", "pw"}}, app);
    set_ready_timeout_for_testing(30s);
    ASSERT_TRUE(fallen.ok()) << fallen.error();
    EXPECT_EQ(fallen.value()["mode"], "oneshot");
    std::vector<std::string> keys;
    // Filters on "m2" instead of calling keys_of, which would also return the two "m1" lines from
    // the start of the test.
    for (auto& entry : dir.stdin_lines()) {
        auto line = json::parse(entry["line"].get<std::string>(), nullptr, false);
        if (line.is_object() && line.value("command", "") == "crash-once" && line["args"][0] == "m2")
            keys.push_back(line["secrets"].value("request_key", ""));
        if (line.is_object() && !line.contains("command") && line.contains("password")) {
            EXPECT_EQ(line["password"], "pw");
            keys.push_back(line.value("request_key", ""));
        }
    }
    // One key comes from the request that crashed the backend and one from the one-shot run. The
    // restart never got ready, so nothing was resent to it.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_FALSE(keys[0].empty());
    EXPECT_EQ(keys[0], keys[1]);
}

TEST_F(Sidecar, TimedOutAttemptRestartsThenFallsBackWithinBounds) {
    start();
    const pid_t first = *sidecar_pid_for_testing();
    const auto began = std::chrono::steady_clock::now();
    // Both attempts time out, a fresh backend is started in between, and the
    // one-shot run is killed at the same limit.
    auto r = sidecar_execute_with_retry(1, "sleep", {"1500"}, {}, app);
    // Three limits of 1 s each, for two attempts and the one-shot run, plus one restart make a
    // little over 3 s, so 10 s leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    ASSERT_FALSE(r.ok());
    // The error is the one-shot run's own text, which shows that the call got past both persistent
    // attempts.
    EXPECT_EQ(r.error(), "Backend run timed out after 1s and was stopped");
    EXPECT_EQ(dir.server_starts().size(), 2u);
    ASSERT_TRUE(sidecar_pid_for_testing());
    EXPECT_NE(*sidecar_pid_for_testing(), first);
    EXPECT_TRUE(process_gone(first));
}

TEST_F(Sidecar, RequestNumbersContinueAcrossRestarts) {
    start();
    auto a = sidecar_execute(5, "echo", {}, {}, app);
    auto b = sidecar_execute(5, "echo", {}, {}, app);
    ASSERT_TRUE(a.ok() && b.ok());
    stop_sidecar();
    start();
    auto c = sidecar_execute(5, "echo", {}, {}, app);
    ASSERT_TRUE(c.ok()) << c.error();
    // Back-to-back requests on one backend differ by exactly one. Across the restart the number
    // only has to grow, so the counter must not go back to its beginning with the new process.
    EXPECT_EQ(id_number(b.value()), id_number(a.value()) + 1);
    EXPECT_GT(id_number(c.value()), id_number(b.value()));
    EXPECT_EQ(dir.server_starts().size(), 2u);
}

TEST_F(Sidecar, StreamLinesBecomeEvents) {
    start();
    auto r = sidecar_execute_with_retry(5, "stream", {}, {}, app);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "done");
    // Read with no wait after the call returns, so the events must have been delivered before the
    // reply completes the call.
    auto events = app->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "chain-state-event");
    EXPECT_EQ(events[0].payload, json({{"n", 1}}));
    EXPECT_EQ(events[1].name, "tool-call-event");
    EXPECT_EQ(events[1].payload, json({{"tool", "x"}}));
    EXPECT_EQ(events[2].name, "tts-stream-end");
    EXPECT_EQ(events[2].payload, json({{"full_text", "hi"}}));
}

TEST_F(Sidecar, StreamLinesWithoutAPendingHandleGoThroughTheReadersHandle) {
    start();
    // A second recorder, separate from the one given to start(), shows which handle an event took.
    // The reader uses the handle of the pending request with the same id, and otherwise the one
    // from start().
    auto caller = std::make_shared<RecordingApp>();
    auto orphan = sidecar_execute(5, "stream-orphan", {}, {}, caller);
    ASSERT_TRUE(orphan.ok());
    auto unhandled = sidecar_execute(5, "stream", {}, {}, nullptr);
    ASSERT_TRUE(unhandled.ok());
    EXPECT_TRUE(caller->events().empty());  // its request id was not the stream's
    auto events = app->events();
    // One orphan event, plus the three that "stream" emits for a request made with a null handle.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].name, "orphan-event");
    EXPECT_EQ(events[0].payload, 7);
    EXPECT_EQ(events[1].name, "chain-state-event");
}

TEST_F(Sidecar, MalformedLinesDoNotStopTheReader) {
    start();
    auto r = sidecar_execute(5, "garbage", {}, {}, app);
    ASSERT_TRUE(r.ok()) << r.error();
    // The valid reply after the unreadable lines still reaches its request, so the reader skips
    // bad lines without ending or failing the call.
    EXPECT_EQ(r.value(), 1);
    EXPECT_TRUE(is_sidecar_ready());
    auto missing = sidecar_execute(5, "missing", {}, {}, app);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Missing result/error");
}

TEST_F(Sidecar, ErrorOutputThatIsNotUtf8KeepsDraining) {
    start();
    // A child blocks when its error pipe is full. If draining stopped at the first bytes that are
    // not UTF-8, the reply would never be written and the call would time out.
    auto r = sidecar_execute(10, "stderr-flood", {}, {}, app);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "flooded");
}

TEST_F(Sidecar, StopSendsTheShutdownLineAndReaps) {
    start();
    const pid_t pid = *sidecar_pid_for_testing();
    stop_sidecar();
    EXPECT_FALSE(is_sidecar_ready());
    EXPECT_FALSE(sidecar_pid_for_testing());
    // Checked with no delay, so stop_sidecar must wait for the child to exit and reap it before
    // returning.
    EXPECT_TRUE(process_gone(pid));
    const auto lines = dir.stdin_lines();
    ASSERT_FALSE(lines.empty());
    // The pid ties the line to this backend, and being last shows that nothing was sent after the
    // shutdown line.
    EXPECT_EQ(lines.back()["pid"], pid);
    EXPECT_EQ(lines.back()["line"], std::string(SHUTDOWN_LINE));
    EXPECT_EQ(std::string(SHUTDOWN_LINE).size(), 38u);
    stop_sidecar();  // nothing held: nothing happens
}

TEST_F(Sidecar, NotReadyWithHandleRestartsWithoutHandleFallsBack) {
    // No start() here. Without a handle the retrying call does not launch a persistent backend and
    // goes straight to the one-shot run, which marks its answer with "mode".
    auto without = sidecar_execute_with_retry(5, "echo", {"a"}, {}, nullptr);
    ASSERT_TRUE(without.ok()) << without.error();
    EXPECT_EQ(without.value()["mode"], "oneshot");
    EXPECT_TRUE(dir.server_starts().empty());

    auto with = sidecar_execute_with_retry(5, "echo", {"b"}, {}, app);
    ASSERT_TRUE(with.ok()) << with.error();
    EXPECT_FALSE(with.value().contains("mode"));
    EXPECT_EQ(dir.server_starts().size(), 1u);
}

TEST_F(Sidecar, FailedRestartFallsBackToOneShot) {
    dir.write_config({{"no_ready", true}});
    set_ready_timeout_for_testing(300ms);
    auto r = sidecar_execute_with_retry(5, "echo", {"c"}, {}, app);
    set_ready_timeout_for_testing(30s);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()["mode"], "oneshot");
    // A start that never got ready is not kept, so no half-started process stays held after the
    // fallback.
    EXPECT_FALSE(sidecar_pid_for_testing());
}

TEST_F(Sidecar, OneShotRunTexts) {
    auto streamed = fallback_subprocess_execute("stream", {}, {}, app);
    ASSERT_TRUE(streamed.ok()) << streamed.error();
    auto events = app->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "tool-call-event");
    EXPECT_EQ(events[0].payload, json({{"tool", "y"}}));

    auto run = prepare_backend_command();
    ASSERT_TRUE(run.ok());
    // Replaces the prepared arguments to run the same fake command directly, which gives access to
    // the captured error text that fallback_subprocess_execute does not return on success.
    run.value().args = {"stream"};
    auto pair = execute_with_secrets_streaming(run.value(), {}, app);
    ASSERT_TRUE(pair.ok());
    // The line that became an event is taken out of the text. The one with the lower-case marker
    // stays and caused no event above, so the marker is matched exactly.
    EXPECT_EQ(pair.value().stderr_text, "plain line\n__tool_event__{\"tool\":\"lower\"}");

    struct Case {
        std::string command;
        std::vector<std::string> args;
        std::string expected_prefix;
    };
    const Case cases[] = {
        {"error", {"Error: Wrong Password for user"}, "Invalid password"},
        {"error", {""}, "Backend failed. Please try again or check the logs for details."},
        {"crash", {}, "Backend failed. Please try again or check the logs for details."},
        {"progress", {}, "Failed to parse subprocess response: "},
        {"overflow", {}, "Failed to parse subprocess response: number overflow parsing '1e400'. Output: "},
    };
    for (const auto& c : cases) {
        // Each case runs without a handle and with one, as both ways must report the same failure.
        // Only the beginning is compared, because the rest holds parser detail and raw output.
        for (auto handle : {shell::AppHandlePtr{}, shell::AppHandlePtr(app)}) {
            auto r = fallback_subprocess_execute(c.command, c.args, {}, handle);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().rfind(c.expected_prefix, 0), 0u) << r.error();
        }
    }
    auto progress = fallback_subprocess_execute("progress", {}, {}, nullptr);
    // The output is quoted as it came, with the progress line ahead of the JSON. That leading text
    // is what makes the whole output unparsable.
    EXPECT_NE(progress.error().find(". Output: loading...\n{"), std::string::npos) << progress.error();
}

TEST_F(Sidecar, OneShotRunIsBoundedAndReaped) {
    const auto began = std::chrono::steady_clock::now();
    auto r = fallback_subprocess_execute("sleep", {"10000"}, {}, nullptr, std::chrono::seconds(1));
    // The command would sleep for 10 s, so returning within 5 s shows that it was killed at the 1
    // s limit and not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Backend run timed out after 1s and was stopped");
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);  // no child left, zombie or not
    EXPECT_EQ(errno, ECHILD);
}

TEST(OneShot, StartFailureNamesThePath) {
    AppDirectory dir(false);
    ProcessDescription missing;
    // Points at a name that does not exist in the test directory, so launching fails with "No such
    // file or directory" before any backend code runs.
    missing.program = (dir.root() / "nope").string();
    auto r = execute_with_secrets(missing, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "Backend failed to start: No such file or directory (entity not found). Backend path: \"not found\". "
              "Check if the backend executable exists and is runnable.");
    // The streaming variant fails for the same cause but words it differently, so each text is
    // checked on its own.
    auto streaming = execute_with_secrets_streaming(missing, {}, nullptr);
    ASSERT_FALSE(streaming.ok());
    EXPECT_EQ(streaming.error(), "Failed to spawn backend process: No such file or directory");
}

}  // namespace
}  // namespace zorvs::bridge
