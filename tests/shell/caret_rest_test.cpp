/*
 * Drives the caret timer with made-up time points, so no test really waits. The timer starts out
 * blinking; settle() opens a question to the views and returns its round number, and settled()
 * brings the caret to rest only if that round is still open and all views agreed. An input at any
 * stage returns it to blinking and restarts the countdown.
 */
#include "shell/caret_rest.hpp"

#include <gtest/gtest.h>

namespace zorvs::shell {
namespace {

using namespace std::chrono_literals;
using State = CaretRestTimer::State;

const CaretRestTimer::Clock::time_point t0{};
constexpr auto timeout = 10s;

TEST(CaretRestTimer, WaitsOutTheTimeoutCountedFromTheLastInput) {
    CaretRestTimer timer(t0);
    EXPECT_EQ(timer.wait_left(t0 + 4s, timeout), std::optional<CaretRestTimer::Clock::duration>(6s));
    timer.input(t0 + 8s);
    // The input at 8s moves the deadline to 18s, so 8s are left at 10s. At exactly 18s the answer
    // is already empty, not a duration of zero.
    EXPECT_EQ(timer.wait_left(t0 + 10s, timeout), std::optional<CaretRestTimer::Clock::duration>(8s));
    EXPECT_EQ(timer.wait_left(t0 + 18s, timeout), std::nullopt);
    EXPECT_EQ(timer.wait_left(t0 + 60s, timeout), std::nullopt);
}

TEST(CaretRestTimer, RestsWhenEveryViewCanAndBlinksAgainAtTheNextInput) {
    CaretRestTimer timer(t0);
    EXPECT_FALSE(timer.input(t0 + 1s)) << "a blinking caret goes on blinking";
    const unsigned round = timer.settle();
    EXPECT_EQ(timer.state(), State::Settling);
    EXPECT_TRUE(timer.settled(round, true));
    EXPECT_EQ(timer.state(), State::Resting);
    // input() returns true only when the caret had left the blinking state, which tells the caller
    // that the views need restarting.
    EXPECT_TRUE(timer.input(t0 + 30s)) << "the resting caret has to blink again";
    EXPECT_EQ(timer.state(), State::Blinking);
    EXPECT_EQ(timer.wait_left(t0 + 31s, timeout), std::optional<CaretRestTimer::Clock::duration>(9s));
}

TEST(CaretRestTimer, AnswersThatNoLongerHoldDoNotBringTheCaretToRest) {
    struct Case {
        const char* what;
        bool input_meanwhile;
        bool all_can_rest;
        bool stale_round;
    };
    const Case cases[] = {
        {"an input came while the views were asked", true, true, false},
        {"a view shows a caret it cannot restart", false, false, false},
        {"the answers are to an earlier question", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CaretRestTimer timer(t0);
        const unsigned earlier = timer.settle();
        // This input cancels the first question, so the settle() after it opens a new round and
        // `earlier` becomes outdated.
        timer.input(t0 + 10s);
        unsigned round = timer.settle();
        if (c.input_meanwhile) EXPECT_TRUE(timer.input(t0 + 21s)) << "the caret being brought to rest blinks on";
        EXPECT_FALSE(timer.settled(c.stale_round ? earlier : round, c.all_can_rest));
        EXPECT_NE(timer.state(), State::Resting);
        // An outdated answer is ignored without closing the current round, which can still end in
        // rest.
        if (c.stale_round) EXPECT_TRUE(timer.settled(round, true)) << "the answers to the question still open count";
    }
}

}  // namespace
}  // namespace zorvs::shell
