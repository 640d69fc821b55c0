// Starting a child program without a shell, the same way everywhere: whatever
// this process ignores or blocks (SIGPIPE, a worker thread's mask) and every
// descriptor it holds stay behind, so the child starts as if from a clean login.
#pragma once

#include <sys/types.h>

namespace zorvs {

// What a standard stream of the child is, besides one of our descriptors.
inline constexpr int kInheritStream = -1;  // the same as ours
inline constexpr int kNullStream = -2;     // the null device

struct SpawnOptions {
    // Descriptors (or kInheritStream / kNullStream) that become the child's
    // standard input, output and error. Every other descriptor is closed.
    int stdin_fd = kInheritStream;
    int stdout_fd = kInheritStream;
    int stderr_fd = kInheritStream;
    // argv[0] is looked up on PATH when set; otherwise it is the path itself.
    bool search_path = true;
    // The child's environment; null: the user's own (outside_environment()),
    // for a program that is not part of Zorvs. Ours pass theirs.
    char* const* environment = nullptr;
    // Where the child starts; null: our working directory.
    const char* working_directory = nullptr;
};

// Starts argv (null-terminated) and sets *pid. Returns 0, or the errno of the
// failed start.
int spawn_child(char* const* argv, const SpawnOptions& options, pid_t* pid);

}  // namespace zorvs
