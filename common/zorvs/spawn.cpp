/*
 * Starts a program through posix_spawn by first recording what the child must do before the exec:
 * map its streams, close other descriptors, change directory, reset its signals. The recorded file
 * actions run in the order they were added, so the standard streams are in place before the other
 * descriptors are closed. The call reports whether the start worked and does not wait for the
 * child to end.
 */
#include "zorvs/spawn.hpp"

#include "zorvs/child_environment.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace zorvs {

namespace {

void map_stream(posix_spawn_file_actions_t* actions, int source, int target) {
    if (source == kInheritStream) return;
    if (source == kNullStream) {
        posix_spawn_file_actions_addopen(actions, target, "/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        return;
    }
    // dup2 clears close-on-exec on the target only; the original is closed below.
    posix_spawn_file_actions_adddup2(actions, source, target);
}

}  // namespace

int spawn_child(char* const* argv, const SpawnOptions& options, pid_t* pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These run in order in the child, so a stdout_fd of 0 means its standard input as already
    // mapped by the first call.
    map_stream(&actions, options.stdin_fd, STDIN_FILENO);
    map_stream(&actions, options.stdout_fd, STDOUT_FILENO);
    map_stream(&actions, options.stderr_fd, STDERR_FILENO);
    // A descriptor opened by another thread without close-on-exec would leak.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // Takes effect before the exec, so a relative argv[0] with a slash is resolved from the new
    // directory.
    if (options.working_directory != nullptr) posix_spawn_file_actions_addchdir_np(&actions, options.working_directory);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // An ignored signal survives exec, and so does the spawning thread's mask.
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes, &empty);
    // Without these flags the two signal sets above are ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // Declared outside the branch because environment may point into them until the spawn call
    // returns.
    std::vector<std::string> outside;
    std::vector<char*> outside_pointers;
    char* const* environment = options.environment;
    if (environment == nullptr) {
        outside = outside_environment();
        outside_pointers = environment_pointers(outside);
        environment = outside_pointers.data();
    }
    const int rc = options.search_path ? posix_spawnp(pid, argv[0], &actions, &attributes, argv, environment)
                                       : posix_spawn(pid, argv[0], &actions, &attributes, argv, environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return rc;
}

}  // namespace zorvs
