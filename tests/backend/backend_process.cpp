/*
 * Starts the backend executable with its three standard streams on pipes and gives the tests
 * timed, line-based access to it. `spawn` does the fork and exec for both users: `BackendProcess`,
 * which keeps a child running, and `run_one_shot`, which feeds one input, collects all output and
 * reaps the child. `Server` sits on top of `BackendProcess`, takes the ready line first and then
 * matches replies to requests by id. Output passes through `buffer_`, which holds bytes beyond the
 * line just returned. Each child must be reaped once, which `exited_` records for the destructor.
 */
#include "backend_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

// POSIX provides this null-terminated array of "NAME=value" strings, but programs have to declare
// it themselves.
extern char** environ;

namespace zorvs::backend::testing {

namespace fs = std::filesystem;

fs::path backend_executable() { return ZORVS_BACKEND_EXE; }

TempDir::TempDir() {
    // `mkdtemp` replaces the X characters in place, so the pattern must be a writable string and
    // is read back only after the call.
    std::string pattern = (fs::temp_directory_path() / "zorvs-backend-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code error;
    // The `error_code` overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, error);
}

Environment data_environment(const fs::path& home) {
    return {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / "data").string()}};
}

namespace {

// Takes the test run's own variables, removes the backend settings among them, then applies the
// overrides. The overrides must come last, so that a test can still set one of the removed names
// on purpose.
std::vector<std::string> merged_environment(const Environment& overrides) {
    std::map<std::string, std::string> values;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        // Splits at the first equals sign, so "A=b=c" gives the name "A" and the value "b=c".
        auto equals = text.find('=');
        if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // Settings of the developer's shell must not leak into a test run.
    values.erase("ZORVS_BACKEND_REQUEST_LOG");
    values.erase("ZORVS_BACKEND_LEGACY_DIR");
    for (const auto& [name, value] : overrides) values[name] = value;
    std::vector<std::string> result;
    for (const auto& [name, value] : values) result.push_back(name + "=" + value);
    return result;
}

// Starts the executable and hands the parent's ends of the three pipes back through `in`, `out`
// and `err`; the caller must close them and reap the returned pid. A failed exec is not reported
// here but shows up as exit status 127.
pid_t spawn(const std::vector<std::string>& args, const Environment& environment, int& in, int& out, int& err) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> env_text = merged_environment(environment);
    std::vector<char*> env;
    for (auto& entry : env_text) env.push_back(entry.data());
    env.push_back(nullptr);
    std::vector<std::string> argv_text = {backend_executable().string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& entry : argv_text) argv.push_back(entry.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        execve(argv[0], argv.data(), env.data());
        _exit(127);
    }
    // The parent has to drop the child's ends. If it kept the write end of an output pipe, reading
    // would never reach end of file after the child exits.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    in = in_pipe[1];
    out = out_pipe[0];
    err = err_pipe[0];
    return pid;
}

}  // namespace

BackendProcess::BackendProcess(const std::vector<std::string>& args, const Environment& environment) {
    // With the signal ignored, writing to a backend that has exited fails with an error that
    // `write_raw` turns into an exception, instead of ending the whole test program. The setting
    // applies to the entire process.
    std::signal(SIGPIPE, SIG_IGN);
    pid_ = spawn(args, environment, stdin_fd_, stdout_fd_, stderr_fd_);
    // Error output is drained on demand; keep it from blocking the child.
    fcntl(stderr_fd_, F_SETFL, O_NONBLOCK);
}

BackendProcess::~BackendProcess() {
    // End of input asks the backend to finish by itself; only if it is still running after five
    // seconds is it killed.
    close_input();
    // Once `wait_exit` has reaped the child its pid may belong to another process, so it must not
    // be waited for or signalled again.
    if (!exited_ && pid_ > 0) {
        if (!wait_exit(5000)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (stdout_fd_ >= 0) close(stdout_fd_);
    if (stderr_fd_ >= 0) close(stderr_fd_);
}

void BackendProcess::write_raw(const std::string& text) {
    const char* data = text.data();
    std::size_t size = text.size();
    // A pipe may accept only part of a large text, so the loop goes on from where the last write
    // stopped.
    while (size > 0) {
        ssize_t written = write(stdin_fd_, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("write to backend failed");
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void BackendProcess::close_input() {
    if (stdin_fd_ >= 0) {
        close(stdin_fd_);
        // Makes repeated calls harmless, since the destructor closes the input again after a test
        // has done so.
        stdin_fd_ = -1;
    }
}

std::optional<std::string> BackendProcess::read_line(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        // The buffer is searched before any wait, because one read can bring several lines. From
        // "a\nb\nc" the first call returns "a", the next returns "b" without reading, and "c"
        // stays until its newline arrives.
        auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd descriptor{stdout_fd_, POLLIN, 0};
        int ready = poll(&descriptor, 1, static_cast<int>(left.count()));
        // A timeout or an interrupted `poll` goes back to the deadline check, which alone decides
        // when to give up.
        if (ready <= 0) continue;
        char chunk[65536];
        ssize_t count = read(stdout_fd_, chunk, sizeof chunk);
        // At end of output an unfinished last line is not returned; it stays in `buffer_`.
        if (count <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(count));
    }
}

std::optional<json> BackendProcess::read_json(int timeout_ms) {
    auto line = read_line(timeout_ms);
    if (!line) return std::nullopt;
    // Throws if the line is not valid JSON, so stray output on stdout fails the test.
    return json::parse(*line);
}

std::optional<int> BackendProcess::wait_exit(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Polls without blocking, so that between checks error output can be drained; a child
        // stuck on a full stderr pipe would never exit. The text drained this way is discarded.
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exited_ = true;
            // Follows the shell convention for a death by signal: SIGKILL, which is 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        (void)drain_stderr();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

std::string BackendProcess::drain_stderr() {
    std::string text;
    char chunk[4096];
    while (true) {
        ssize_t count = read(stderr_fd_, chunk, sizeof chunk);
        // The descriptor is non-blocking, so a negative count usually just means nothing is
        // waiting at the moment. The result is what has arrived so far, not necessarily
        // everything.
        if (count <= 0) break;
        text.append(chunk, static_cast<std::size_t>(count));
    }
    return text;
}

Server::Server(const Environment& environment) : process_({"server"}, environment) {
    auto ready = process_.read_json();
    if (!ready || *ready != json{{"ready", true}}) throw std::runtime_error("backend sent no ready line");
}

json Server::call(const std::string& command, const std::vector<std::string>& args, const json& secrets,
                  const std::string& request_key) {
    const std::string id = "req_" + std::to_string(next_id_++);
    json line = {{"args", args}, {"command", command}, {"id", id}, {"secrets", secrets}};
    // The key is added to the request built here, so the caller's `secrets` stay unchanged.
    if (!request_key.empty()) line["secrets"]["request_key"] = request_key;
    process_.send(line);
    while (true) {
        auto line = process_.read_json();
        // The time limit of `read_json` applies to each line and not to the whole call, so a
        // steady flow of stream lines can extend the wait.
        if (!line) throw std::runtime_error("no reply to " + command);
        if ((*line)["id"] == id && !line->contains("stream")) return *line;
        others.push_back(*line);
    }
}

OneShotResult run_one_shot(const std::vector<std::string>& args, const std::string& input,
                           const Environment& environment) {
    int in = -1, out = -1, err = -1;
    std::signal(SIGPIPE, SIG_IGN);
    pid_t pid = spawn(args, environment, in, out, err);
    if (!input.empty()) (void)!write(in, input.data(), input.size());
    // Closing the input lets a backend that reads to the end continue.
    close(in);
    OneShotResult result;
    pollfd descriptors[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
        // Both outputs are watched together: reading one to its end first could leave the child
        // blocked on the other once that pipe is full. Thirty seconds without any output ends the
        // reading.
        if (poll(descriptors, 2, 30000) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (descriptors[i].fd < 0 || descriptors[i].revents == 0) continue;
            char chunk[65536];
            ssize_t count = read(descriptors[i].fd, chunk, sizeof chunk);
            if (count <= 0) {
                close(descriptors[i].fd);
                // `poll` ignores negative descriptors, so the finished stream drops out while the
                // other is still read.
                descriptors[i].fd = -1;
                --open_count;
                continue;
            }
            (i == 0 ? result.out : result.err).append(chunk, static_cast<std::size_t>(count));
        }
    }
    for (auto& descriptor : descriptors) {
        if (descriptor.fd >= 0) close(descriptor.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace zorvs::backend::testing
