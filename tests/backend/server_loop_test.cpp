// The persistent loop with commands of the test's own: requests that wait on
// each other, stream lines, and many writers at once; and the worker pool
// that serves them.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/modes.hpp"
#include "core/worker_pool.hpp"

namespace zorvs::backend {
namespace {

// run_server on its own thread, fed and read through pipes.
class LoopHarness {
public:
    // Each pipe has one end for the loop and one for the test: the loop reads in[0] and writes
    // out[1], while the test writes in[1] and reads out[0]. All four ends are close-on-exec and
    // belong to the harness.
    explicit LoopHarness(CommandRegistry registry) : registry_(std::move(registry)) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        input_write_ = in[1];
        output_read_ = out[0];
        output_write_ = out[1];
        input_read_ = in[0];
        // The thread starts last because its lambda reaches the descriptors and the other members
        // through `this`. Started in the initializer list, it could read a descriptor that is
        // still -1.
        thread_ = std::thread([this] {
            status_ = run_server(registry_, context_, log_, input_read_, output_write_);
            finished_.set_value();
        });
    }
    // The order matters: closing the input gives the loop its end of input, which lets run_server
    // return when a test sent no shutdown line, and without that the join would hang. The loop's
    // own ends are closed only after the join, since it may still be writing replies.
    ~LoopHarness() {
        close_input();
        if (thread_.joinable()) thread_.join();
        close(input_read_);
        close(output_read_);
        close(output_write_);
    }

    void send(const std::string& line) {
        std::string framed = line + "\n";
        // The line and its newline go out in one write. ASSERT_EQ needs a function returning void,
        // and on failure it leaves only send, not the test that called it.
        ASSERT_EQ(write(input_write_, framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
    }
    void close_input() {
        if (input_write_ >= 0) close(input_write_);
        // Marks the end as closed, so that the destructor's call after an earlier one does not
        // close a descriptor number that has since been given to something else.
        input_write_ = -1;
    }
    // Returns the next whole line as JSON, or nothing on a timeout, an error or the end of output.
    // One read may bring several lines or part of one, so what follows the first newline stays in
    // buffer_ for the next call. The timeout applies to each poll, so a line arriving in pieces
    // may take longer in total.
    std::optional<json> read_json(int timeout_ms = 20000) {
        while (true) {
            auto newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return json::parse(line);
            }
            pollfd descriptor{output_read_, POLLIN, 0};
            if (poll(&descriptor, 1, timeout_ms) <= 0) return std::nullopt;
            char chunk[65536];
            ssize_t count = read(output_read_, chunk, sizeof chunk);
            if (count <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(count));
        }
    }
    // Waits without consuming the result, so a test can ask again: the shutdown test first expects
    // false, then true.
    bool finished_within(int timeout_ms) {
        return finished_future_.wait_for(std::chrono::milliseconds(timeout_ms)) == std::future_status::ready;
    }

private:
    CommandRegistry registry_;
    Context context_{};
    RequestLog log_{std::nullopt};
    int input_read_ = -1, input_write_ = -1, output_read_ = -1, output_write_ = -1;
    std::promise<void> finished_;
    // Initialized from finished_, so it must stay declared after it; members are built in
    // declaration order.
    std::shared_future<void> finished_future_ = finished_.get_future().share();
    std::thread thread_;
    int status_ = -1;
    std::string buffer_;
};

std::string request_line(const std::string& id, const std::string& command) {
    // dump() without an indent writes no line breaks and escapes those inside strings, so a
    // request always stays on one line.
    return json{{"args", json::array()}, {"command", command}, {"id", id}, {"secrets", json::object()}}.dump();
}

TEST(ServerLoopTest, AWaitingRequestDoesNotHoldUpTheNextOne) {
    // A promise can only be moved; holding it through a shared_ptr keeps the handler that captures
    // it copyable.
    auto released = std::make_shared<std::promise<void>>();
    auto release_signal = released->get_future().share();
    CommandRegistry registry;
    registry.add("wait", [release_signal](const Context&, const Request&) -> Result<json> {
        // The 10 s bound is shorter than the 20 s read_json waits, so a loop that serves one
        // request at a time shows up as this error reply and not as a bare timeout.
        if (release_signal.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            return fail("never released: requests are served one after another");
        }
        return json("waited");
    });
    registry.add("release", [released](const Context&, const Request&) -> Result<json> {
        released->set_value();
        return json("released");
    });
    LoopHarness loop(std::move(registry));
    // The ready line comes before any reply and has to be read off first, or it would be taken for
    // the first reply below.
    ASSERT_EQ(loop.read_json(), json({{"ready", true}}));
    loop.send(request_line("req_1", "wait"));
    loop.send(request_line("req_2", "release"));
    // Served one after another, "wait" would fail after 10 s; either reply may come first.
    std::map<std::string, json> replies;
    for (int i = 0; i < 2; ++i) {
        auto line = loop.read_json();
        ASSERT_TRUE(line);
        replies[(*line)["id"]] = *line;
    }
    EXPECT_EQ(replies["req_1"], json({{"id", "req_1"}, {"result", "waited"}}));
    EXPECT_EQ(replies["req_2"], json({{"id", "req_2"}, {"result", "released"}}));
}

// More long requests than the pool runs at once: a cancel sent after all of
// them is still answered while every one of them waits, and the ones queued
// beyond the bound are served once the first ones end.
TEST(ServerLoopTest, ManyLongRequestsDoNotHoldUpAShortOne) {
    constexpr int waiting = 40;
    auto released = std::make_shared<std::promise<void>>();
    auto release_signal = released->get_future().share();
    auto started = std::make_shared<std::atomic<int>>(0);
    CommandRegistry registry;
    registry.add("wait", [release_signal, started](const Context&, const Request&) -> Result<json> {
        ++*started;
        if (release_signal.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            return fail("never released");
        }
        return json("waited");
    });
    registry.add("cancel-stream", [](const Context&, const Request&) -> Result<json> { return json("short"); });
    LoopHarness loop(std::move(registry));
    ASSERT_TRUE(loop.read_json());
    for (int i = 0; i < waiting; ++i) loop.send(request_line("wait_" + std::to_string(i), "wait"));
    // Sent last, and different from the 40 before it only in its id and command name. Its reply
    // can come first only if it does not queue behind them, since none of them can succeed before
    // the release below.
    loop.send(request_line("short", "cancel-stream"));
    auto first = loop.read_json();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["id"], "short") << "a long request answered first: " << *first;
    released->set_value();
    // A set of ids, so a request answered twice would leave fewer than 40 entries even though 40
    // lines were read.
    std::set<std::string> waited;
    for (int i = 0; i < waiting; ++i) {
        auto line = loop.read_json();
        ASSERT_TRUE(line);
        EXPECT_EQ((*line)["result"], "waited") << *line;
        waited.insert((*line)["id"].get<std::string>());
    }
    EXPECT_EQ(waited.size(), static_cast<std::size_t>(waiting));
}

TEST(ServerLoopTest, StreamLinesOfARequestPrecedeItsReply) {
    CommandRegistry registry;
    registry.add("count", [](const Context&, const Request& request) -> Result<json> {
        // The double braces make an object with one member, so the first line's data is
        // {"step":0}.
        for (int i = 0; i < 3; ++i) request.emit("tool_call", {{"step", i}});
        return json{{"steps", 3}};
    });
    LoopHarness loop(std::move(registry));
    ASSERT_TRUE(loop.read_json());
    loop.send(request_line("req_9", "count"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(loop.read_json(), json({{"id", "req_9"}, {"stream", "tool_call"}, {"data", {{"step", i}}}}));
    }
    EXPECT_EQ(loop.read_json(), json({{"id", "req_9"}, {"result", {{"steps", 3}}}}));
}

// Work a handler leaves for after its reply (bookkeeping) does not hold up the
// reply line; a caller with no line of its own has it done when dispatch returns.
TEST(ServerLoopTest, AfterReplyWorkRunsOnceTheReplyIsWritten) {
    auto reply_read = std::make_shared<std::promise<void>>();
    std::shared_future<void> read = reply_read->get_future().share();
    auto ran = std::make_shared<std::promise<bool>>();
    std::future<bool> ran_after_read = ran->get_future();
    CommandRegistry registry;
    registry.add("answer", [read, ran](const Context&, const Request& request) -> Result<json> {
        request.after_reply("alice", [read, ran] {
            // Waits until the test has read the reply. If the loop ran this work before writing
            // the reply, read_json would give up after 20 s, before this 30 s bound, and the
            // comparison with "answered" would fail.
            ran->set_value(read.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
        });
        return json("answered");
    });
    LoopHarness loop(std::move(registry));
    ASSERT_TRUE(loop.read_json());
    loop.send(request_line("req_1", "answer"));
    EXPECT_EQ(loop.read_json(), json({{"id", "req_1"}, {"result", "answered"}}));
    reply_read->set_value();
    // get() blocks until the deferred work has run, so the test cannot end before it.
    EXPECT_TRUE(ran_after_read.get());

    // The same handler shape without a loop: dispatch itself runs the deferred work before it
    // returns, which is why capturing the local `done` by reference works here.
    CommandRegistry direct;
    bool done = false;
    direct.add("answer", [&done](const Context&, const Request& request) -> Result<json> {
        request.after_reply("alice", [&done] { done = true; });
        // An exception from deferred work must not escape dispatch or change the reply: the value
        // is still "answered", and the list of deferred work ends up empty.
        request.after_reply("alice", [] { throw std::runtime_error("bookkeeping failed"); });
        return json("answered");
    });
    Request request;
    request.command = "answer";
    EXPECT_EQ(dispatch(direct, Context{}, request).value(), json("answered"));
    EXPECT_TRUE(done);
    EXPECT_TRUE(request.deferred.empty());
}

TEST(ServerLoopTest, ShutdownWaitsForTheRequestInFlight) {
    auto released = std::make_shared<std::promise<void>>();
    auto release_signal = released->get_future().share();
    auto started = std::make_shared<std::promise<void>>();
    CommandRegistry registry;
    registry.add("wait", [release_signal, started](const Context&, const Request&) -> Result<json> {
        started->set_value();
        release_signal.wait();
        return json("done");
    });
    LoopHarness loop(std::move(registry));
    ASSERT_TRUE(loop.read_json());
    loop.send(request_line("req_1", "wait"));
    // Makes sure the request is running, not just sent, before the shutdown line follows it.
    started->get_future().wait();
    loop.send(R"({"id":"shutdown","command":"shutdown"})");
    EXPECT_FALSE(loop.finished_within(300)) << "the loop ended with a request still running";
    released->set_value();
    EXPECT_EQ(loop.read_json(), json({{"id", "req_1"}, {"result", "done"}}));
    EXPECT_TRUE(loop.finished_within(10000));
}

// Many requests writing large stream lines at once: every line arrives whole.
TEST(ServerLoopTest, LinesFromConcurrentRequestsNeverInterleave) {
    CommandRegistry registry;
    registry.add("noisy", [](const Context&, const Request& request) -> Result<json> {
        // Each request writes 10 lines of 100,000 characters, about 24 MB over all 24 requests.
        // That is far more than a pipe holds, so writes block partway, and without a lock around
        // whole lines another request's bytes could land in between.
        for (int i = 0; i < 10; ++i) request.emit("chain_state_event", std::string(100000, 'a' + (i % 26)));
        return json(request.id);
    });
    LoopHarness loop(std::move(registry));
    ASSERT_TRUE(loop.read_json());
    constexpr int requests = 24;
    for (int i = 0; i < requests; ++i) loop.send(request_line("req_" + std::to_string(i), "noisy"));
    std::map<std::string, int> streams;
    std::set<std::string> replied;
    // Counts distinct requests that replied, not lines: 24 replies arrive among 240 stream lines,
    // in no fixed order between requests.
    while (static_cast<int>(replied.size()) < requests) {
        auto line = loop.read_json();  // throws on a torn line
        ASSERT_TRUE(line);
        const std::string id = (*line)["id"];
        if (line->contains("stream")) {
            EXPECT_EQ((*line)["data"].get<std::string>().size(), 100000u);
            // Order is checked per id only; stream lines of other requests may well follow this
            // one's reply.
            EXPECT_FALSE(replied.count(id)) << "stream line after its reply";
            ++streams[id];
        } else {
            EXPECT_EQ((*line)["result"], id);
            replied.insert(id);
        }
    }
    for (const auto& [id, count] : streams) EXPECT_EQ(count, 10) << id;
}

// Waits (with a generous bound that only catches a hang) until `done` holds.
template <class Condition>
bool eventually(Condition done) {
    // The steady clock keeps a change of the system time from shortening or stretching the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Busy workers make the pool grow; once idle, the extras end and the kept
// ones still serve what comes next.
TEST(WorkerPoolTest, GrowsWhileWorkersAreBusyAndShrinksBackWhenIdle) {
    WorkerPool pool(2, std::chrono::milliseconds(50));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> running{0};
    for (int i = 0; i < 6; ++i) {
        // Each task holds its own copy of the shared future, so all of them can wait on the one
        // release.
        pool.submit([&running, released] {
            ++running;
            released.wait();
        });
    }
    EXPECT_TRUE(eventually([&] { return running.load() == 6; })) << "a task waited for a busy worker";
    // None of the six tasks can end before the release, so six running at once means six workers:
    // the two kept ones and four extras.
    EXPECT_EQ(pool.worker_count(), 6u);
    release.set_value();
    EXPECT_TRUE(eventually([&] { return pool.worker_count() == 2; })) << pool.worker_count() << " workers left";
    std::atomic<int> later{0};
    for (int i = 0; i < 20; ++i) pool.submit([&later] { ++later; });
    EXPECT_TRUE(eventually([&] { return later.load() == 20; }));
}

// At its bound the pool queues general tasks instead of starting threads, and
// a quick task still runs at once on a worker of its own.
TEST(WorkerPoolTest, QueuesGeneralTasksAtItsBoundAndStillRunsQuickOnes) {
    // At most three workers for general tasks and one for quick ones, hence the limit of four
    // checked below. Of the ten general tasks, three run and seven stay queued until the release.
    WorkerPool pool(1, std::chrono::milliseconds(50), WorkerPool::Limits{3, 1});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> running{0}, finished{0};
    for (int i = 0; i < 10; ++i) {
        pool.submit([&running, &finished, released] {
            ++running;
            released.wait();
            ++finished;
        });
    }
    EXPECT_TRUE(eventually([&] { return running.load() == 3; }));
    std::promise<void> quick_ran;
    auto quick = quick_ran.get_future();
    pool.submit([&quick_ran] { quick_ran.set_value(); }, WorkerPool::Lane::quick);
    EXPECT_EQ(quick.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the quick task waited";
    // Checked after the quick task has run, to show that its worker did not let a fourth general
    // task start.
    EXPECT_EQ(running.load(), 3) << "a general task ran beyond the bound";
    EXPECT_LE(pool.worker_count(), 4u);
    release.set_value();
    EXPECT_TRUE(eventually([&] { return finished.load() == 10; })) << finished.load() << " of 10 finished";
}

// A task that throws ends neither its worker nor the pool; the pool's end
// runs what was still queued.
TEST(WorkerPoolTest, SurvivesThrowingTasksAndFinishesQueuedOnesAtItsEnd) {
    std::atomic<int> finished{0};
    {
        WorkerPool pool(1, std::chrono::seconds(30));
        pool.submit([] { throw std::runtime_error("task failed"); });
        // Not derived from std::exception, so a worker that caught only that type would let this
        // one escape and end the process.
        pool.submit([] { throw 42; });
        for (int i = 0; i < 50; ++i) {
            pool.submit([&finished] {
                // The short sleep slows the workers, so that tasks are likely still queued when
                // the block ends and the pool is destroyed.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++finished;
            });
        }
    }
    // The counter is declared outside the block and read after it, when the pool's destructor has
    // already run the remaining tasks.
    EXPECT_EQ(finished.load(), 50);
}

}  // namespace
}  // namespace zorvs::backend
