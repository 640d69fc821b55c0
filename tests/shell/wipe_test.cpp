#include "shell/wipe.hpp"

#include <gtest/gtest.h>

using namespace zorvs::shell;

TEST(ScrubbingTunables, AddsTheFillAndNoThreadCacheKeepingWhatIsSet) {
    const std::string ours = "glibc.malloc.perturb=165:glibc.malloc.tcache_count=0";
    struct Case {
        const char* current;
        std::string expected;
    } cases[] = {
        {nullptr, ours},
        {"", ours},
        {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:" + ours},
        // The user's own choice stands; only what is missing is added.
        {"glibc.malloc.perturb=7", "glibc.malloc.perturb=7:glibc.malloc.tcache_count=0"},
        {"glibc.malloc.tcache_count=3:glibc.malloc.perturb=1", "glibc.malloc.tcache_count=3:glibc.malloc.perturb=1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scrubbing_tunables(c.current), c.expected) << (c.current ? c.current : "(unset)");
    }
}
