#include "core/deadline.hpp"

#include <algorithm>

namespace zorvs::backend {

namespace {

thread_local std::optional<DeadlineClock::time_point> current;

}  // namespace

DeadlineClock::time_point deadline_for_wait(std::chrono::milliseconds wait, DeadlineClock::time_point now) {
    using std::chrono::milliseconds;
    // A tenth of the wait, between a quarter of a second and five seconds:
    // room for the reply line to be written, read and handed on.
    const milliseconds margin = std::clamp(wait / 10, milliseconds(250), milliseconds(5'000));
    // Far beyond any real wait, but small enough not to overflow the clock.
    const milliseconds bounded = std::min(wait, milliseconds(100LL * 365 * 24 * 3600 * 1000));
    return now + std::max(bounded - margin, milliseconds(0));
}

std::optional<DeadlineClock::time_point> current_deadline() { return current; }

DeadlineScope::DeadlineScope(std::optional<DeadlineClock::time_point> deadline) : previous_(current) {
    current = deadline;
}

DeadlineScope::~DeadlineScope() { current = previous_; }

std::chrono::milliseconds within_deadline(std::chrono::milliseconds own, bool* cut) {
    if (cut != nullptr) *cut = false;
    if (!current) return own;
    const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(*current - DeadlineClock::now()),
                               std::chrono::milliseconds(0));
    if (left >= own) return own;
    if (cut != nullptr) *cut = true;
    return left;
}

// A call cut to the deadline may return a moment before it (its time-out is
// counted in whole milliseconds): that little left counts as none.
constexpr std::chrono::milliseconds kTooLittleLeft{20};

bool deadline_passed() { return current && DeadlineClock::now() + kTooLittleLeft >= *current; }

Status check_deadline(const std::string& task, const std::string& done) {
    if (!deadline_passed()) return success();
    return fail(task + " took too long: " + done + " when its time ran out");
}

}  // namespace zorvs::backend
