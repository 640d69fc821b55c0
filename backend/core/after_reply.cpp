/*
 * Counts unfinished after-reply work by account and blocks a request until its account has none
 * left. Work is marked with a begin, closed with an end, and the last end of an account lets its
 * waiters go on. All threads share one state under one mutex, while a thread-local pointer tells
 * which account's work the current thread is running.
 */
#include "core/after_reply.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "core/test_points.hpp"

namespace zorvs::backend {

namespace {

struct Pending {
    std::mutex mutex;
    std::condition_variable changed;
    // An entry exists only while its count is above zero, so the waiters test for presence alone.
    std::map<std::string, int> work;
    int waiting = 0;
    std::uint64_t replies = 0;
};

Pending& pending() {
    static Pending state;
    return state;
}

thread_local const std::string* running_account = nullptr;

}  // namespace

void begin_after_reply_work(const std::string& account) {
    if (account.empty()) return;  // work that no later request needs to wait for
    Pending& state = pending();
    std::lock_guard lock(state.mutex);
    ++state.work[account];
}

void end_after_reply_work(const std::string& account) {
    if (account.empty()) return;
    Pending& state = pending();
    {
        std::lock_guard lock(state.mutex);
        auto found = state.work.find(account);
        // Two begins need two ends before the account is free; an end without a begin changes
        // nothing.
        if (found != state.work.end() && --found->second <= 0) state.work.erase(found);
    }
    // Waiters for different accounts and the test hold share this condition variable, so all are
    // woken and each checks its own condition.
    state.changed.notify_all();
}

void wait_for_after_reply_work(const std::string& account) {
    // The thread doing the work would otherwise wait for an end that only it can reach.
    if (running_account != nullptr && *running_account == account) return;
    Pending& state = pending();
    std::unique_lock lock(state.mutex);
    if (state.work.count(account) == 0) return;
    ++state.waiting;
    // Wakes the test hold, which watches the waiting count.
    state.changed.notify_all();
    state.changed.wait(lock, [&] { return state.work.count(account) == 0; });
    --state.waiting;
}

void note_reply_written() {
    Pending& state = pending();
    {
        std::lock_guard lock(state.mutex);
        ++state.replies;
    }
    state.changed.notify_all();
}

void hold_after_reply_work_for_test() {
    if (!test_hold("after-reply-work")) return;
    Pending& state = pending();
    std::unique_lock lock(state.mutex);
    const std::uint64_t replies = state.replies;
    // Bounded, so a test that sends nothing more still ends.
    state.changed.wait_for(lock, std::chrono::seconds(60),
                           [&] { return state.waiting > 0 || state.replies > replies; });
}

// Keeps the address, not a copy, so the account string must outlive this object. The previous
// pointer is restored at the end, which lets scopes nest.
RunningAfterReplyWork::RunningAfterReplyWork(const std::string& account) : previous_(running_account) {
    running_account = &account;
}

RunningAfterReplyWork::~RunningAfterReplyWork() { running_account = previous_; }

}  // namespace zorvs::backend
