// Runs the real zorvs-backend executable behind pipes for the tests.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

namespace zorvs::backend::testing {

using json = nlohmann::json;

std::filesystem::path backend_executable();

// A fresh data home per test, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

using Environment = std::map<std::string, std::string>;

class BackendProcess {
public:
    BackendProcess(const std::vector<std::string>& args, const Environment& environment);
    ~BackendProcess();
    BackendProcess(const BackendProcess&) = delete;
    BackendProcess& operator=(const BackendProcess&) = delete;

    void write_raw(const std::string& text);
    void send(const json& value) { write_raw(value.dump() + "\n"); }
    void close_input();

    // Next output line, or nothing when none came within the time (a hang) or the output ended.
    std::optional<std::string> read_line(int timeout_ms = 30000);
    std::optional<json> read_json(int timeout_ms = 30000);

    // Waits for the exit; nothing when it did not end in time.
    std::optional<int> wait_exit(int timeout_ms = 30000);
    std::string drain_stderr();

private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    std::string buffer_;
    bool exited_ = false;
};

// A persistent backend with a request helper that numbers requests itself.
class Server {
public:
    explicit Server(const Environment& environment);
    BackendProcess& process() { return process_; }

    // Sends one request and returns its reply line; stream lines and replies
    // of other requests that come first are kept in `others`.
    // A non-empty request_key goes on the line as the native side sends it: in the secrets.
    json call(const std::string& command, const std::vector<std::string>& args = {},
              const json& secrets = json::object(), const std::string& request_key = {});
    std::vector<json> others;

private:
    BackendProcess process_;
    int next_id_ = 1;
};

struct OneShotResult {
    int status = -1;
    std::string out;
    std::string err;
};

OneShotResult run_one_shot(const std::vector<std::string>& args, const std::string& input,
                           const Environment& environment);

Environment data_environment(const std::filesystem::path& home);

}  // namespace zorvs::backend::testing
