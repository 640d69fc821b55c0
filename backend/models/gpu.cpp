// GPU acceleration. This backend runs nothing on the GPU itself (the local
// model server drives it directly), so it only reports what nvidia-smi sees;
// there is nothing to install or remove.
#include "core/args.hpp"
#include "core/registry.hpp"
#include "core/text.hpp"
#include "models/commands.hpp"
#include "zorvs/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace zorvs::backend {

namespace {

constexpr int kProbeMilliseconds = 5000;

// ran is true only when the program ended by itself in time and its status could be read. With ran
// true, an exit_code of -1 means that a signal ended it.
struct ProbeOutput {
    bool ran = false;
    int exit_code = -1;
    std::string output;
};

// Runs the program by argv (no shell), reading its standard output; killed
// when it outlasts the time-out.
ProbeOutput run_probe(const std::vector<std::string>& argv) {
    ProbeOutput result;
    int pipe_fds[2];
    // Close-on-exec keeps these ends out of other programs this process may start; a stray copy of
    // the writing end would hold back the end of output.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
    SpawnOptions options;
    options.stdin_fd = kNullStream;
    options.stdout_fd = pipe_fds[1];
    options.stderr_fd = kNullStream;
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    // The argument list must end in a null pointer. The other pointers refer to argv's strings,
    // which outlive the call.
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = spawn_child(args.data(), options, &pid);
    // The parent must drop its copy of the writing end; while it is open, read would never report
    // the end of output, even after the child has exited.
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        return result;
    }
    // One deadline covers both reading and waiting for the exit, so the two together take about
    // five seconds at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProbeMilliseconds);
    char buffer[4096];
    // The size is tested before each read of up to 4096 bytes, so the output can pass 64 KiB by
    // less than one buffer.
    while (result.output.size() < 64 * 1024) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{pipe_fds[0], POLLIN, 0};
        // Waits only for the time that is left. Time-out and error both end the reading; whether
        // the probe counts is settled by its exit below.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
    // End of output comes a moment before the exit: wait for it until the
    // deadline rather than taking a probe that is still exiting for a hung one.
    int status = 0;
    // Does not block: 0 means still running, the pid means ended, -1 means that no status can be
    // had.
    pid_t waited = waitpid(pid, &status, WNOHANG);
    while (waited == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        waited = waitpid(pid, &status, WNOHANG);
    }
    if (waited == 0) {
        // The second waitpid collects the killed child, which would otherwise stay behind as a
        // zombie. ran stays false, so the caller ignores what was read so far.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return result;
    }
    if (waited < 0) return result;
    result.ran = true;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Fills in a reply that already says "no GPU" and returns it as it stands when the probe is
// missing, hangs, fails or prints nothing. Having no GPU is therefore a success, not an error.
Result<json> check_gpu_acceleration(const Context&, const Request& request) {
    TRY(ParsedArgs::parse(request.args, 1));
    json status = {{"success", true},        {"gpu_detected", false},    {"gpu_name", ""},
                   {"gpu_vram_gb", nullptr}, {"driver_version", ""},     {"cuda_available", false},
                   {"torch_version", ""},    {"torch_cuda_version", ""}, {"upgrade_available", false},
                   {"is_frozen", false}};
    const ProbeOutput probe = run_probe(
        {"nvidia-smi", "--query-gpu=name,memory.total,driver_version", "--format=csv,noheader,nounits"});
    if (!probe.ran || probe.exit_code != 0) return status;
    std::istringstream lines(probe.output);
    std::string first;
    // One line is printed per GPU; only the first is reported.
    std::getline(lines, first);
    std::vector<std::string> columns;
    std::istringstream cells(first);
    // Splits at commas and trims the blank after each. The order is the one asked for in the
    // query: name, memory, driver version.
    for (std::string cell; std::getline(cells, cell, ',');) columns.push_back(trimmed(cell));
    if (columns.empty() || columns[0].empty()) return status;
    status["gpu_detected"] = true;
    status["gpu_name"] = columns[0];
    if (columns.size() > 1) {
        char* end = nullptr;
        const double mib = std::strtod(columns[1].c_str(), &end);
        // The number is in MiB and is shown in GiB with one decimal: 12282 / 1024 is 11.99, times
        // 10 rounds to 120, giving 12.0. Text such as "[N/A]" moves end nowhere, so the value
        // stays null.
        if (end != columns[1].c_str() && mib >= 0) status["gpu_vram_gb"] = std::round(mib / 1024.0 * 10.0) / 10.0;
    }
    if (columns.size() > 2) status["driver_version"] = columns[2];
    return status;
}

constexpr const char* kNothingToInstall =
    "GPU acceleration needs no installation here: the local model server uses the GPU directly";

// The refusal is an ordinary reply with success false, so the screen can show its text; only wrong
// arguments make the command fail.
Result<json> install_gpu_acceleration(const Context&, const Request& request) {
    TRY(ParsedArgs::parse(request.args, 1));
    return json{{"success", false}, {"install_id", ""}, {"error", kNothingToInstall}};
}

// Since no installation ever starts, the answer is the same for any id.
Result<json> get_gpu_install_progress(const Context&, const Request& request) {
    TRY(ParsedArgs::parse(request.args, 2));
    return json{{"success", false}, {"status", "failed"}, {"error", "No GPU installation is running"}};
}

Result<json> uninstall_gpu_acceleration(const Context&, const Request& request) {
    TRY(ParsedArgs::parse(request.args, 1));
    return json{{"success", false}, {"error", "Nothing to revert: no GPU build was installed"}};
}

}  // namespace

// All four commands are registered, so a screen that offers installation still gets a readable
// answer from each.
void register_gpu_commands(CommandRegistry& registry) {
    registry.add("check-gpu-acceleration", check_gpu_acceleration);
    registry.add("install-gpu-acceleration", install_gpu_acceleration);
    registry.add("get-gpu-install-progress", get_gpu_install_progress);
    registry.add("uninstall-gpu-acceleration", uninstall_gpu_acceleration);
}

}  // namespace zorvs::backend
