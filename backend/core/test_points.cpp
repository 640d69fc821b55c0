/*
 * Lets a test build stop the process or hold work at a named point, armed by a pair of environment
 * variables and a file that is used up when it fires.
 */
#include "core/test_points.hpp"

#ifdef ZORVS_BACKEND_TEST_HOOKS
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#endif

namespace zorvs::backend {

#ifdef ZORVS_BACKEND_TEST_HOOKS
void test_point(const char* name) {
    const char* point = std::getenv("ZORVS_BACKEND_DIE_AT");
    const char* once = std::getenv("ZORVS_BACKEND_DIE_ONCE");
    if (point == nullptr || once == nullptr || std::strcmp(point, name) != 0) return;
    // Removing the file both tests and claims it, so of several racing threads only one gets past.
    if (::unlink(once) != 0) return;
    ::_exit(137);
}

bool test_hold(const char* name) {
    const char* point = std::getenv("ZORVS_BACKEND_HOLD_AT");
    const char* once = std::getenv("ZORVS_BACKEND_HOLD_ONCE");
    if (point == nullptr || once == nullptr || std::strcmp(point, name) != 0) return false;
    return ::unlink(once) == 0;
}
#else
void test_point(const char*) {}
bool test_hold(const char*) { return false; }
#endif

}  // namespace zorvs::backend
