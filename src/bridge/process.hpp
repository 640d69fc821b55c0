// Child processes of the bridge: started with posix_spawn (never through a shell),
// every pipe end close-on-exec so that no other child inherits it, the child's
// signals reset (zorvs/spawn.hpp), and every child the bridge kills also reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvs::bridge {

// What to start: program, ordered arguments, working directory and the variables
// added to (or replacing in) the inherited environment.
struct ProcessDescription {
    std::string program;
    std::vector<std::string> args;
    std::optional<std::filesystem::path> working_directory;
    std::vector<std::pair<std::string, std::string>> env;
};

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset();

private:
    int fd_ = -1;
};

struct Child {
    pid_t pid = -1;
    UniqueFd stdin_fd;
    UniqueFd stdout_fd;
    UniqueFd stderr_fd;
};

struct SpawnOutcome {
    std::optional<Child> child;
    int error = 0;  // errno of the failed start
};

// Ignores SIGPIPE in this process once, so a write to a backend that has gone
// away fails with EPIPE instead of ending the application.
void ignore_sigpipe();

// Starts the program with all three standard streams on fresh pipes.
SpawnOutcome spawn_process(const ProcessDescription& description);

// Symbolic name and words for an errno value, for start-failure messages.
std::string error_kind_name(int code);
std::string error_kind_words(int code);

struct ExitStatus {
    bool exited = false;  // false: ended by a signal
    int code = 0;
    int signal = 0;
    bool success() const { return exited && code == 0; }
    std::string describe() const;  // "exit status: 0", "signal: 9 (SIGKILL)"
};

// Blocking wait (EINTR retried). Empty with `error` set when waitpid failed.
std::optional<ExitStatus> wait_child(pid_t pid, int* error = nullptr);

// SIGKILL, then reap, so no zombie is left behind.
void kill_and_reap(pid_t pid);

// Everything a bounded run of a child produced.
struct RunResult {
    std::size_t input_written = 0;  // bytes of the input that reached the child
    int write_error = 0;            // errno of a failed write (the child is then killed)
    bool timed_out = false;         // the deadline passed; the child was killed and reaped
    std::string out;
    std::string err;  // empty when stderr lines went to the line callback
    std::optional<ExitStatus> status;
    int wait_error = 0;
};

// Writes `input` to the child's standard input and closes it, reads standard
// output and error to their ends at the same time (neither pipe can fill and
// stall the child) and waits for the child, all bounded by `deadline`. With
// `on_stderr_line`, error output is handed over line by line as it arrives
// (line feed and a carriage return before it removed) instead of collected.
RunResult run_child(Child child, std::string_view input, std::chrono::steady_clock::time_point deadline,
                    const std::function<void(std::string&&)>& on_stderr_line = {});

}  // namespace zorvs::bridge
