// The time by which the running request must be answered. The caller waits
// only so long for a reply (it says how long on the request line); every
// outside call a handler makes is cut to what is left of that time, and a
// handler that makes many calls stops once it is spent, so the reply always
// comes before the caller gives up and restarts the backend.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace zorvs::backend {

using DeadlineClock = std::chrono::steady_clock;

// The reserved name in a request's secrets that carries how long the caller
// waits for the reply, in milliseconds as a decimal text; it is no secret.
inline constexpr const char* kDeadlineMember = "deadline_ms";
// The wait of a caller that did not say: the native side's default time-out.
inline constexpr std::chrono::milliseconds kDefaultWait{60'000};

// The request's own deadline for a caller waiting `wait` from now: a little
// earlier, so that the reply is written and read before the caller's time ends.
DeadlineClock::time_point deadline_for_wait(std::chrono::milliseconds wait, DeadlineClock::time_point now);

// The deadline of the request this thread is serving; nothing outside a request.
std::optional<DeadlineClock::time_point> current_deadline();

// Makes `deadline` the current one on this thread while it lives. A thread a
// handler starts for its request opens one of its own with the request's deadline.
class DeadlineScope {
public:
    explicit DeadlineScope(std::optional<DeadlineClock::time_point> deadline);
    ~DeadlineScope();
    DeadlineScope(const DeadlineScope&) = delete;
    DeadlineScope& operator=(const DeadlineScope&) = delete;

private:
    std::optional<DeadlineClock::time_point> previous_;
};

// An outside call's own time-out cut to what is left of the request's time
// (never below zero); `cut` tells whether the request's time was the shorter.
std::chrono::milliseconds within_deadline(std::chrono::milliseconds own, bool* cut = nullptr);

// Whether the request's time is spent (or as good as: a few milliseconds left).
bool deadline_passed();

// Fails once the request's time is spent: "<task> took too long: <done> when
// its time ran out", so the caller learns how far it got.
Status check_deadline(const std::string& task, const std::string& done);

}  // namespace zorvs::backend
