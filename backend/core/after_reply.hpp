// Work a reply does not wait on, but a later request of the same account does:
// the user who opens another view right after a reply must find that view as
// the reply left the account (its bookkeeping done, its database closed).
#pragma once

#include <string>

namespace zorvs::backend {

// Marked before the reply line is written, so no request sent after the
// reply can miss the mark; ended once the work has run.
void begin_after_reply_work(const std::string& account);
void end_after_reply_work(const std::string& account);

// Called before an account is opened: returns once no after-reply work of the
// account is left, at once on the thread running that work itself.
void wait_for_after_reply_work(const std::string& account);

// A reply line was written (the test hold below counts them).
void note_reply_written();

// Test builds: the work of one reply held until a later request waits for it
// or a later reply has been written, so a test can show what a read right
// after a reply finds. Does nothing elsewhere.
void hold_after_reply_work_for_test();

// The account whose after-reply work this thread is running, while it runs.
class RunningAfterReplyWork {
public:
    explicit RunningAfterReplyWork(const std::string& account);
    ~RunningAfterReplyWork();
    RunningAfterReplyWork(const RunningAfterReplyWork&) = delete;
    RunningAfterReplyWork& operator=(const RunningAfterReplyWork&) = delete;

private:
    const std::string* previous_;
};

}  // namespace zorvs::backend
