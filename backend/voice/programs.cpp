/*
 * Runs a helper program without a shell and collects its output and error text. run_program checks
 * PATH with find_program, gives the child one pipe for each stream, reads both in a single poll
 * loop until they close or the deadline passes, then reaps the child. The pipes must be read
 * together, since a child blocked on a full one might never close the other.
 */
#include "voice/programs.hpp"

#include "zorvs/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace zorvs::backend {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kOutputLimit = 4 * 1024 * 1024;

void close_pair(int fds[2]) {
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) close(fds[i]);
}

}  // namespace

std::optional<fs::path> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        // An absolute name replaces dir under the path join rules, so it is tested as it stands.
        const fs::path candidate = fs::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

Result<ProgramRun> run_program(const std::vector<std::string>& argv, std::chrono::seconds timeout) {
    if (argv.empty()) return fail("No program to run");
    if (!find_program(argv[0])) return fail(argv[0] + " is not installed");
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        // Saved first, as the closes may change errno.
        const int error = errno;
        close_pair(out);
        close_pair(err);
        return fail("Could not start " + argv[0] + ": " + std::strerror(error));
    }
    std::vector<std::string> owned = argv;
    std::vector<char*> args;
    for (std::string& arg : owned) args.push_back(arg.data());
    args.push_back(nullptr);
    SpawnOptions options;
    options.stdin_fd = kNullStream;
    options.stdout_fd = out[1];
    options.stderr_fd = err[1];
    pid_t pid = 0;
    const int spawned = spawn_child(args.data(), options, &pid);
    // The parent must drop its copies of the write ends, or read would never report end of file
    // after the child exits.
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        return fail("Could not start " + argv[0] + ": " + std::strerror(spawned));
    }

    ProgramRun run;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_count = 2;
    while (open_count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timed_out = true;
            break;
        }
        const int ready = poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[8192];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(fds[i].fd);
                // poll ignores negative descriptors, so the closed stream drops out while the
                // other goes on.
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            // Past the limit, bytes are still read but dropped, so the child does not block on a
            // full pipe. The size is tested before the append, so a sink can end up to 8191 bytes
            // over 4 MiB.
            if (sinks[i]->size() < kOutputLimit) sinks[i]->append(buffer, static_cast<std::size_t>(n));
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    // The kill comes before waitpid, which would otherwise wait for the child to end by itself.
    if (run.timed_out) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!run.timed_out && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    return run;
}

}  // namespace zorvs::backend
