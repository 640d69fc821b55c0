// Points where a test build can end the backend on purpose, to show what a
// resend after the backend's death finds, or hold work, to show what a request
// arriving meanwhile finds. In any other build they do nothing.
#pragma once

namespace zorvs::backend {

// Test builds: ends the process at once (no reply, no clean-up) when
// ZORVS_BACKEND_DIE_AT names this point and the file ZORVS_BACKEND_DIE_ONCE
// names can be removed: one death per file, so the restarted backend runs on.
void test_point(const char* name);

// Test builds: true once per file ZORVS_BACKEND_HOLD_ONCE names when
// ZORVS_BACKEND_HOLD_AT names this point; the caller then holds its work.
bool test_hold(const char* name);

}  // namespace zorvs::backend
