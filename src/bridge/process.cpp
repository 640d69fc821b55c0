/*
 * Starts a child program with its three standard streams on pipes, feeds and drains those pipes
 * under a deadline, and turns wait statuses and errno values into results and words. spawn_process
 * builds the pipes, argument list and environment and hands the parent's pipe ends over in a
 * Child. run_child consumes that Child: one poll loop serves the three pipes, then a second loop
 * waits for the exit. Descriptors are owned by UniqueFd throughout, so an early return closes what
 * is still open. SIGPIPE must be ignored before the first write, which spawn_process sees to.
 */
#include "bridge/process.hpp"

#include "bridge/text.hpp"
#include "zorvs/child_environment.hpp"
#include "zorvs/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace zorvs::bridge {

// Closes the descriptor held so far before taking the other's. Without the self-check, a self-move
// would close the descriptor and then keep -1.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    // Forgetting the number matters: the kernel reuses it, and a second reset or the destructor
    // would close somebody else's file.
    fd_ = -1;
}

void ignore_sigpipe() {
    static std::once_flag once;
    // The setting is process-wide; the once flag keeps later spawns from overwriting a handler
    // installed in the meantime.
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

namespace {

std::vector<std::string> build_environment(const ProcessDescription& d) {
    std::vector<std::string> env;
    // The backend makes itself non-dumpable; the hook is for the web engine's processes.
    for (const std::string& kept : without_process_hook()) {
        std::string_view entry(kept);
        const auto eq = entry.find('=');
        // An entry without '=' gives npos here, so the whole entry counts as the name.
        const std::string_view name = entry.substr(0, eq);
        bool replaced = false;
        for (const auto& [key, value] : d.env) {
            if (key == name) replaced = true;
        }
        // Inherited entries are dropped by name before the new ones are appended, so a name does
        // not appear with both values: inherited "LANG=C" with LANG set to "de" in d.env yields
        // only "LANG=de".
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [key, value] : d.env) env.push_back(key + "=" + value);
    return env;
}

}  // namespace

SpawnOutcome spawn_process(const ProcessDescription& d) {
    ignore_sigpipe();
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return {std::nullopt, errno};
    // Each pair is wrapped as soon as it exists, so a failure of a later pipe2 closes the earlier
    // ones. The errno in those returns is read before the destructors run.
    UniqueFd in_r(in[0]), in_w(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) return {std::nullopt, errno};
    UniqueFd out_r(out[0]), out_w(out[1]);
    if (::pipe2(err, O_CLOEXEC) != 0) return {std::nullopt, errno};
    UniqueFd err_r(err[0]), err_w(err[1]);

    std::string cwd;
    if (d.working_directory) cwd = d.working_directory->string();

    std::vector<char*> argv;
    // argv points straight into d, and envp below into env_strings; neither may change or go away
    // before spawn_child returns. The null pointers mark the ends of both lists.
    argv.push_back(const_cast<char*>(d.program.c_str()));
    for (const auto& a : d.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = build_environment(d);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    SpawnOptions options;
    options.stdin_fd = in_r.get();
    options.stdout_fd = out_w.get();
    options.stderr_fd = err_w.get();
    options.environment = envp.data();
    if (d.working_directory) options.working_directory = cwd.c_str();
    pid_t pid = -1;
    const int rc = spawn_child(argv.data(), options, &pid);
    if (rc != 0) return {std::nullopt, rc};

    // Only the parent's ends move into the Child; in_r, out_w and err_w close on return. If the
    // parent kept the write ends, its reads would not see end of file after the child exits.
    Child child;
    child.pid = pid;
    child.stdin_fd = std::move(in_w);
    child.stdout_fd = std::move(out_r);
    child.stderr_fd = std::move(err_r);
    return {std::move(child), 0};
}

// Codes without a case share the default. The cases here and in error_kind_words cover the same
// codes, so a code added to one belongs in the other too.
std::string error_kind_name(int code) {
    switch (code) {
        case ENOENT: return "NotFound";
        case EACCES:
        case EPERM: return "PermissionDenied";
        case ENOTDIR: return "NotADirectory";
        case EISDIR: return "IsADirectory";
        case ETXTBSY: return "ExecutableFileBusy";
        case ENOMEM: return "OutOfMemory";
        case E2BIG: return "ArgumentListTooLong";
        case ETIMEDOUT: return "TimedOut";
        case EPIPE: return "BrokenPipe";
        case EINTR: return "Interrupted";
        case EAGAIN: return "WouldBlock";
        case EINVAL: return "InvalidInput";
        case ELOOP: return "FilesystemLoop";
        case ENAMETOOLONG: return "InvalidFilename";
        default: return "Uncategorized";
    }
}

std::string error_kind_words(int code) {
    switch (code) {
        case ENOENT: return "entity not found";
        case EACCES:
        case EPERM: return "permission denied";
        case ENOTDIR: return "not a directory";
        case EISDIR: return "is a directory";
        case ETXTBSY: return "executable file busy";
        case ENOMEM: return "out of memory";
        case E2BIG: return "argument list too long";
        case ETIMEDOUT: return "timed out";
        case EPIPE: return "broken pipe";
        case EINTR: return "operation interrupted";
        case EAGAIN: return "operation would block";
        case EINVAL: return "invalid input parameter";
        case ELOOP: return "filesystem loop or indirection limit (e.g. symlink loop)";
        case ENAMETOOLONG: return "invalid filename";
        default: return "uncategorized error";
    }
}

std::string ExitStatus::describe() const {
    if (exited) return "exit status: " + std::to_string(code);
    std::string text = "signal: " + std::to_string(signal);
    // sigabbrev_np gives null for a signal without an abbreviation, and the text then ends after
    // the number.
    if (const char* abbreviation = sigabbrev_np(signal)) text += std::string(" (SIG") + abbreviation + ")";
    return text;
}

namespace {

// Exit code 3 becomes exited with code 3; death by signal 9 leaves exited false and sets signal to
// 9. The macros must be asked first, since the code and signal are packed into one status integer.
ExitStatus from_wait_status(int status) {
    ExitStatus s;
    if (WIFEXITED(status)) {
        s.exited = true;
        s.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        s.signal = WTERMSIG(status);
    }
    return s;
}

}  // namespace

std::optional<ExitStatus> wait_child(pid_t pid, int* error) {
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) return from_wait_status(status);
        if (r < 0 && errno == EINTR) continue;
        if (error) *error = errno;
        return std::nullopt;
    }
}

void kill_and_reap(pid_t pid) {
    // Zero and negative ids have group meanings for kill: 0 would signal this process's own group
    // and -1 everything it may signal. A default Child has pid -1.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught or blocked, so the blocking wait is for the kernel to end the
    // child. Afterwards the pid may be reused and must not be signalled again.
    wait_child(pid);
}

// Takes the Child by value, so pipe ends still open close on each return. After a timeout or write
// error the child has been reaped but status stays empty; check timed_out and write_error first.
RunResult run_child(Child child, std::string_view input, std::chrono::steady_clock::time_point deadline,
                    const std::function<void(std::string&&)>& on_stderr_line) {
    using clock = std::chrono::steady_clock;
    RunResult result;
    std::string err_partial;
    // Chunks end wherever a read happened to stop, so the unfinished tail is kept for the next
    // one. "ab\ncd" delivers "ab" and keeps "cd"; a following "e\n" then delivers "cde".
    const auto deliver_err = [&](std::string_view chunk, bool at_end) {
        if (!on_stderr_line) {
            result.err.append(chunk);
            return;
        }
        err_partial.append(chunk);
        std::size_t start = 0;
        for (;;) {
            const auto nl = err_partial.find('\n', start);
            if (nl == std::string::npos) break;
            std::string line = err_partial.substr(start, nl - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            on_stderr_line(std::move(line));
            start = nl + 1;
        }
        err_partial.erase(0, start);
        // At end of stream a last line without a line feed is still delivered.
        if (at_end && !err_partial.empty()) {
            if (err_partial.back() == '\r') err_partial.pop_back();
            on_stderr_line(std::move(err_partial));
            err_partial.clear();
        }
    };

    if (input.empty()) {
        // With nothing to write, closing at once gives the child end of file instead of leaving it
        // waiting for input.
        child.stdin_fd.reset();
    } else {
        ::fcntl(child.stdin_fd.get(), F_SETFL, ::fcntl(child.stdin_fd.get(), F_GETFL) | O_NONBLOCK);
    }
    const auto remaining_ms = [&]() -> int {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        // Capped at 1000 ms, so 2500 ms left polls for 1000 and then checks the deadline again;
        // the cap also keeps a distant deadline within int. Less than a millisecond left rounds
        // down to 0.
        return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
    };
    char buffer[8192];
    while (child.stdin_fd || child.stdout_fd || child.stderr_fd) {
        if (clock::now() >= deadline) {
            result.timed_out = true;
            kill_and_reap(child.pid);
            return result;
        }
        pollfd fds[3];
        int count = 0;
        // Closed streams are left out of the array, so positions shift: once stdin is closed,
        // stdout has index 0 and stderr index 1. An index of -1 means not polled this round.
        int in_index = -1, out_index = -1, err_index = -1;
        if (child.stdin_fd) {
            in_index = count;
            fds[count++] = {child.stdin_fd.get(), POLLOUT, 0};
        }
        if (child.stdout_fd) {
            out_index = count;
            fds[count++] = {child.stdout_fd.get(), POLLIN, 0};
        }
        if (child.stderr_fd) {
            err_index = count;
            fds[count++] = {child.stderr_fd.get(), POLLIN, 0};
        }
        const int ready = ::poll(fds, count, remaining_ms());
        if (ready < 0 && errno != EINTR) break;
        // A timeout or an interrupted poll leads back to the deadline check; revents is not read
        // then.
        if (ready <= 0) continue;
        // Any event counts, not just POLLOUT or POLLIN: a hang-up or error may come alone, and
        // only the following write or read reveals it.
        if (in_index >= 0 && fds[in_index].revents) {
            const auto rest = input.substr(result.input_written);
            // The pipe may take just part of the rest, and input_written remembers where to go on.
            // Being non-blocking, the write cannot stall here while the child itself waits for its
            // output to be read.
            const ssize_t n = ::write(child.stdin_fd.get(), rest.data(), rest.size());
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                result.write_error = errno;
                kill_and_reap(child.pid);
                return result;
            }
            if (n > 0) result.input_written += static_cast<std::size_t>(n);
            // Closing after the last byte tells the child that its input is complete.
            if (result.input_written == input.size()) child.stdin_fd.reset();
        }
        if (out_index >= 0 && fds[out_index].revents) {
            // One read per round keeps the streams taking turns. End of file and lasting errors
            // both close the descriptor, which takes it out of the loop condition; EINTR and
            // EAGAIN only try again.
            const ssize_t n = ::read(child.stdout_fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                result.out.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                child.stdout_fd.reset();
            }
        }
        if (err_index >= 0 && fds[err_index].revents) {
            const ssize_t n = ::read(child.stderr_fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                deliver_err(std::string_view(buffer, static_cast<std::size_t>(n)), false);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                child.stderr_fd.reset();
                // The empty chunk flushes a last line that had no line feed.
                deliver_err({}, true);
            }
        }
    }
    // Both outputs have ended; the child normally follows at once.
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child still runs, so the deadline holds here too: a child
        // may close its outputs and carry on.
        const pid_t r = ::waitpid(child.pid, &status, WNOHANG);
        if (r == child.pid) {
            result.status = from_wait_status(status);
            return result;
        }
        if (r < 0 && errno != EINTR) {
            result.wait_error = errno;
            return result;
        }
        if (clock::now() >= deadline) {
            result.timed_out = true;
            kill_and_reap(child.pid);
            return result;
        }
        std::this_thread::sleep_for(pause);
        // The pause doubles from 200 microseconds through 400, 800 and so on to 12.8 ms, then
        // stays at 20 ms: a quick exit is noticed soon, a slow one costs few wake-ups.
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    }
}

}  // namespace zorvs::bridge
