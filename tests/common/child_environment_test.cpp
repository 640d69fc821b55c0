/*
 * Checks that settings added to the environment for the program's own processes are taken out
 * again before other programs run. Two table tests pass lists of NAME=value entries through the
 * filtering functions; the last test changes the real process environment and starts a shell to
 * see what it receives. Marker variables decide whether anything was added, and saved copies give
 * the user's own values back. Entries are compared in order, with restored values expected at the
 * end of the list.
 */
#include "zorvs/child_environment.hpp"
#include "zorvs/spawn.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zorvs {
namespace {

using Entries = std::vector<std::string>;

// ZORVS_HEAP_SCRUB decides: the same tunables and Malloc=1 stay when it is missing and go when it
// is present. What the user had, such as arena_max=2, comes back from the saved copy.
TEST(OutsideEnvironment, GivesTheUserTheirOwnHeapSettings) {
    const std::string ours = "GLIBC_TUNABLES=glibc.malloc.perturb=165:glibc.malloc.tcache_count=0";
    struct Case {
        const char* what;
        Entries given, expected;
    } cases[] = {
        {"nothing added by us (started by hand with the settings): left alone",
         {"HOME=/h", ours, "Malloc=1"},
         {"HOME=/h", ours, "Malloc=1"}},
        {"added, the user had neither",
         {"HOME=/h", ours, "Malloc=1", "ZORVS_HEAP_SCRUB=1", "LANG=C"},
         {"HOME=/h", "LANG=C"}},
        {"added to the user's own tunables and allocator choice",
         {"GLIBC_TUNABLES=glibc.malloc.arena_max=2:glibc.malloc.perturb=165:glibc.malloc.tcache_count=0", "Malloc=1",
          "ZORVS_HEAP_SCRUB=1", "ZORVS_USER_GLIBC_TUNABLES=glibc.malloc.arena_max=2", "ZORVS_USER_MALLOC=0",
          "PATH=/bin"},
         {"PATH=/bin", "GLIBC_TUNABLES=glibc.malloc.arena_max=2", "Malloc=0"}},
        {"the engine's allocator setting already dropped", {ours, "ZORVS_HEAP_SCRUB=1", "PATH=/bin"}, {"PATH=/bin"}},
    };
    for (const auto& c : cases) EXPECT_EQ(outside_environment(c.given), c.expected) << c.what;
}

// The loader hook that makes the web engine's processes non-dumpable is ours
// for them only: our own programs and those that are not ours go without it,
// with the user's own LD_PRELOAD back.
TEST(ProcessHook, ReachesNeitherOurProgramsNorOthers) {
    // The third case adds the path after the = to the user's two libraries with a space; the
    // loader accepts both spaces and colons between entries.
    const std::string hook = "LD_PRELOAD=/opt/zorvs/zorvs-process-hook/libzorvs-not-dumpable.so";
    const std::string marker = "ZORVS_PROCESS_HOOK=/opt/zorvs/zorvs-process-hook/libzorvs-not-dumpable.so";
    const std::string scrub = "GLIBC_TUNABLES=glibc.malloc.perturb=165:glibc.malloc.tcache_count=0";
    struct Case {
        const char* what;
        // ours_expected keeps the heap settings and drops only the hook, while outside_expected
        // loses both.
        Entries given, ours_expected, outside_expected;
    } cases[] = {
        {"not added by us: the user's LD_PRELOAD is left alone",
         {"HOME=/h", "LD_PRELOAD=/u/lib.so"},
         {"HOME=/h", "LD_PRELOAD=/u/lib.so"},
         {"HOME=/h", "LD_PRELOAD=/u/lib.so"}},
        {"added, the user had none",
         {"HOME=/h", hook, marker, scrub, "ZORVS_HEAP_SCRUB=1"},
         {"HOME=/h", scrub, "ZORVS_HEAP_SCRUB=1"},
         {"HOME=/h"}},
        {"added after the user's own",
         {"LD_PRELOAD=/u/lib.so:/u/two.so " + hook.substr(hook.find('=') + 1), marker,
          "ZORVS_USER_LD_PRELOAD=/u/lib.so:/u/two.so", "PATH=/bin"},
         {"PATH=/bin", "LD_PRELOAD=/u/lib.so:/u/two.so"},
         {"PATH=/bin", "LD_PRELOAD=/u/lib.so:/u/two.so"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(without_process_hook(c.given), c.ours_expected) << c.what;
        EXPECT_EQ(outside_environment(c.given), c.outside_expected) << c.what;
    }
}

// What a program we start without naming an environment sees.
std::string heap_settings_seen_by_child() {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "no pipe";
    SpawnOptions options;
    options.stdout_fd = pipe_fds[1];
    // The form ${NAME-unset} prints unset only for a variable that does not exist; an empty one
    // would print as nothing.
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                    const_cast<char*>("echo \"${GLIBC_TUNABLES-unset}|${Malloc-unset}|${ZORVS_HEAP_SCRUB-unset}|$HOME|"
                                      "${LD_PRELOAD-unset}\""),
                    nullptr};
    options.search_path = false;
    pid_t pid = -1;
    const int error = spawn_child(argv, options, &pid);
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[256];
    // read returns 0 only once no write end is open, so the parent's own was closed above. Reading
    // comes before waiting because a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    // If nothing was started, pid may still be -1, and waitpid would then wait for any child.
    if (error != 0) return "not started";
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

TEST(OutsideEnvironment, IsWhatAProgramStartedWithoutOneGets) {
    setenv("HOME", "/home/someone", 1);
    setenv("GLIBC_TUNABLES", "glibc.malloc.check=1:glibc.malloc.perturb=165:glibc.malloc.tcache_count=0", 1);
    setenv("Malloc", "1", 1);
    setenv(kHeapScrubAddedVariable, "1", 1);
    setenv(kUserTunablesVariable, "glibc.malloc.check=1", 1);
    // With no saved allocator choice, Malloc is removed instead of restored, while the saved
    // tunables bring back check=1.
    unsetenv(kUserMallocVariable);
    setenv("LD_PRELOAD", "/opt/zorvs/zorvs-process-hook/libzorvs-not-dumpable.so", 1);
    setenv(kProcessHookVariable, "/opt/zorvs/zorvs-process-hook/libzorvs-not-dumpable.so", 1);
    EXPECT_EQ(heap_settings_seen_by_child(), "glibc.malloc.check=1|unset|unset|/home/someone|unset\n");
    unsetenv("LD_PRELOAD");
    unsetenv(kProcessHookVariable);
}

}  // namespace
}  // namespace zorvs
