// 2,000 requests from 16 callers while the backend is killed at random moments.
#include "bridge/sidecar.hpp"

#include "support.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <optional>
#include <chrono>
#include <random>
#include <thread>

namespace zorvs::bridge {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::AppDirectory;
using test::RecordingApp;

TEST(FaultRun, EveryRequestEndsWithItsOwnReplyOrAClearError) {
    constexpr int CALLERS = 16;
    constexpr int PER_CALLER = 125;
    constexpr std::uint64_t TIMEOUT_S = 5;
    // A backend killed between its ready line and the start's next look at the
    // flag is noticed only when the ready wait runs out: keep that wait short.
    constexpr auto READY_WAIT = 3s;
    // Two attempts, the one-shot run, and a start of our own after waiting out
    // another caller's start: anything beyond this would be a hang.
    constexpr auto BOUND = std::chrono::seconds(3 * TIMEOUT_S) + 2 * (READY_WAIT + 1s) + 10s;

    AppDirectory dir;
    dir.write_config({{"log", false}});
    auto app = std::make_shared<RecordingApp>();
    set_ready_timeout_for_testing(READY_WAIT);
    ASSERT_TRUE(start_sidecar(app).ok());

    std::atomic<bool> done{false};
    std::atomic<int> kills{0};
    // Most backends are killed a while after they are ready, so the run moves
    // on however slowly a loaded machine starts them; one in four is killed
    // wherever its start has got to.
    std::thread killer([&] {
        std::mt19937 random(12345);
        std::uniform_int_distribution<int> pause_ms(150, 600);
        std::uniform_int_distribution<int> one_in(0, 3);
        std::optional<pid_t> last_killed;
        while (!done) {
            if (one_in(random) != 0) {
                while (!done && !(is_sidecar_ready() && sidecar_pid_for_testing() != last_killed))
                    std::this_thread::sleep_for(5ms);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
            if (done) break;
            if (auto pid = sidecar_pid_for_testing()) {
                ::kill(*pid, SIGKILL);
                last_killed = pid;
                ++kills;
            }
        }
    });

    std::atomic<int> replies{0}, errors{0}, wrong_caller{0}, unclear{0};
    std::atomic<long long> slowest_ms{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < CALLERS; ++c) {
        callers.emplace_back([&, c] {
            std::mt19937 random(c);
            std::uniform_int_distribution<int> work_ms(0, 12);
            for (int i = 0; i < PER_CALLER; ++i) {
                const std::string token = "caller" + std::to_string(c) + "-" + std::to_string(i);
                const auto began = std::chrono::steady_clock::now();
                auto r = sidecar_execute_with_retry(TIMEOUT_S, "sleep", {std::to_string(work_ms(random)), token}, {},
                                                    app);
                const long long took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - began)
                                           .count();
                long long previous = slowest_ms.load();
                while (took > previous && !slowest_ms.compare_exchange_weak(previous, took)) {
                }
                if (r.ok()) {
                    ++replies;
                    if (r.value()["args"][1] != token) ++wrong_caller;
                } else {
                    ++errors;
                    if (r.error().empty()) ++unclear;
                }
            }
        });
    }
    for (auto& t : callers) t.join();
    done = true;
    killer.join();
    stop_sidecar();
    set_ready_timeout_for_testing(30s);

    std::printf("fault run: %d replies, %d errors, %d kills, slowest call %lld ms\n", replies.load(), errors.load(),
                kills.load(), slowest_ms.load());
    EXPECT_EQ(replies + errors, CALLERS * PER_CALLER);
    EXPECT_EQ(wrong_caller.load(), 0);
    EXPECT_EQ(unclear.load(), 0);
    EXPECT_GT(kills.load(), 0);
    EXPECT_LT(std::chrono::milliseconds(slowest_ms.load()), BOUND);
    // Every killed backend was reaped: no child of ours is left, zombie or not.
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace zorvs::bridge
