/*
 * Checks how glibc malloc settings are combined with the ones that scrub freed memory, and when a
 * user's own settings defeat the scrub. The first test covers building the string, the second
 * reading it back, and its last check chains the two.
 */
#include "shell/wipe.hpp"

#include <gtest/gtest.h>

using namespace zorvs::shell;

TEST(ScrubbingTunables, AddsTheFillAndNoThreadCacheKeepingWhatIsSet) {
    const std::string ours = "glibc.malloc.perturb=165:glibc.malloc.tcache_count=0";
    struct Case {
        // A null pointer stands for an unset variable and must give the same result as an empty
        // one.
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

TEST(ScrubbingTunables, SaysWhenTheUsersOwnSettingTurnsTheScrubOff) {
    struct Case {
        const char* tunables;
        bool off;
    } cases[] = {
        {"glibc.malloc.perturb=165:glibc.malloc.tcache_count=0", false},
        {"glibc.malloc.arena_max=2:glibc.malloc.perturb=7:glibc.malloc.tcache_count=0", false},
        {"glibc.malloc.perturb=0:glibc.malloc.tcache_count=0", true},
        {"glibc.malloc.tcache_count=3:glibc.malloc.perturb=165", true},
        // A later setting of a name is the one that holds.
        {"glibc.malloc.perturb=9:glibc.malloc.perturb=0:glibc.malloc.tcache_count=0", true},
        {"glibc.malloc.perturb=0:glibc.malloc.perturb=9:glibc.malloc.tcache_count=0", false},
    };
    // A zero fill or a non-zero thread cache count gives a reason.
    for (const auto& c : cases) EXPECT_EQ(heap_scrub_off_reason(c.tunables).has_value(), c.off) << c.tunables;
    // The user's zero fill is kept and only the cache setting appended, so the reason names the
    // fill.
    EXPECT_EQ(heap_scrub_off_reason(scrubbing_tunables("glibc.malloc.perturb=0")),
              "GLIBC_TUNABLES sets glibc.malloc.perturb=0: freed heap memory is not overwritten");
}
