// The environment of the programs we start that are not part of Zorvs (the
// desktop opener and the browser it starts, a local model server, audio
// players, speech engines, chess engines). Zorvs turns on a heap scrub for
// itself, its backend and its web engine through the environment at start-up;
// those settings slow every program that inherits them, and are not ours to
// impose: such a program gets the user's own environment instead.
#pragma once

#include <string>
#include <vector>

namespace zorvs {

// Present when the settings below were added by us at start-up: the variables
// that carry the user's own values (only when the user had them) go along to
// our processes, so any of them can hand the user's values back.
inline constexpr const char* kHeapScrubAddedVariable = "ZORVS_HEAP_SCRUB";
inline constexpr const char* kUserTunablesVariable = "ZORVS_USER_GLIBC_TUNABLES";
inline constexpr const char* kUserMallocVariable = "ZORVS_USER_MALLOC";

// Present when we added our process hook (a library that makes the web
// engine's processes non-dumpable) to LD_PRELOAD, after the user's own: its
// path, and the user's own LD_PRELOAD when there was one.
inline constexpr const char* kProcessHookVariable = "ZORVS_PROCESS_HOOK";
inline constexpr const char* kUserPreloadVariable = "ZORVS_USER_LD_PRELOAD";

// Ours without the process hook, with the user's own LD_PRELOAD back: for our
// programs that make themselves non-dumpable (the backend, the program started
// again), since a build instrumented by a sanitizer refuses any library loaded
// before its runtime.
std::vector<std::string> without_process_hook(const std::vector<std::string>& ours);
std::vector<std::string> without_process_hook();

// Ours ("NAME=value" entries) as the user had it: without the scrub's settings,
// the process hook and the bookkeeping above, with the user's own
// GLIBC_TUNABLES, Malloc and LD_PRELOAD back. Unchanged when we added nothing.
std::vector<std::string> outside_environment(const std::vector<std::string>& ours);
// The same, of this process's environment now.
std::vector<std::string> outside_environment();

// A null-terminated array of pointers into `entries`, for exec and spawn.
std::vector<char*> environment_pointers(std::vector<std::string>& entries);

}  // namespace zorvs
