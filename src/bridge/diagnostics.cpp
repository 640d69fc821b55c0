/*
 * Reports on the packaged backend by looking at the disk on each call, with no state of its own.
 * The full report searches first, runs the program it found under a time limit, then adds the
 * working and project directories. The smaller queries start from the running executable's
 * location and give a fixed fallback or an error when it cannot be determined.
 */
#include "bridge/diagnostics.hpp"

#include "bridge/location.hpp"
#include "bridge/process.hpp"
#include "bridge/text.hpp"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace zorvs::bridge {
namespace fs = std::filesystem;

namespace {

// A backend that does not end after "--version" must not hold the command forever.
constexpr auto TEST_RUN_LIMIT = std::chrono::seconds(10);

}  // namespace

nlohmann::json get_backend_diagnostics() {
    const BackendSearch search = get_bundled_backend_path_with_diagnostics();
    const BackendDiagnostics& d = search.diagnostics;
    nlohmann::json reply = nlohmann::json::object();
    reply["backend_found"] = search.path.has_value();
    // An absent value is written as JSON null, so the key exists in every reply. The test_run keys
    // exist only when a backend was found, and current_dir only when it could be read.
    reply["backend_path"] = d.found_path ? nlohmann::json(*d.found_path) : nlohmann::json(nullptr);
    reply["exe_path"] = d.exe_path;
    reply["exe_dir"] = d.exe_dir;
    reply["sidecar_name"] = d.sidecar_name;
    reply["paths_checked"] = d.paths_checked;
    reply["is_dev_mode"] = d.is_dev_mode;
    reply["os"] = "linux";
    reply["arch"] = "x86_64";
    reply["is_executable"] = d.is_executable ? nlohmann::json(*d.is_executable) : nlohmann::json(nullptr);

    if (search.path) {
        ProcessDescription run;
        run.program = search.path->string();
        run.args = {"--version"};
        auto spawned = spawn_process(run);
        if (!spawned.child) {
            reply["test_run_success"] = false;
            reply["test_run_error"] = errno_text(spawned.error) + ": " + error_kind_name(spawned.error);
        } else {
            RunResult r = run_child(std::move(*spawned.child), {}, std::chrono::steady_clock::now() + TEST_RUN_LIMIT);
            reply["test_run_stdout"] = lossy_utf8(r.out);
            reply["test_run_stderr"] = lossy_utf8(r.err);
            // A run counts as good only if it ended in time, has an exit status and that status is
            // success. A program that exits with a failure code gives false without a
            // test_run_error; its captured output is what remains to explain it.
            reply["test_run_success"] = !r.timed_out && r.status && r.status->success();
            if (r.timed_out) {
                reply["test_run_error"] = "test run did not end within " + std::to_string(TEST_RUN_LIMIT.count()) +
                                          " s and was stopped: TimedOut";
            }
        }
    }

    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (!ec) reply["current_dir"] = path_text(cwd);
    reply["project_path"] = path_text(get_python_project_path());
    return reply;
}

bool is_heavy_bundle() {
    auto dir = executable_dir();
    if (!dir) return false;
    std::error_code ec;
    return fs::exists(*dir / "zorvs-backend" / "zorvs-backend", ec);
}

std::string get_backend_version() {
    auto dir = executable_dir();
    if (!dir) return "0.0.0";
    std::ifstream in(*dir / "zorvs-backend" / "VERSION", std::ios::binary);
    if (!in) return "0.0.0";
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file is normal, so only bad() counts as a read error. The text is
    // not checked for the form of a version number.
    if (in.bad() || !is_valid_utf8(content)) return "0.0.0";
    return std::string(trim_unicode_whitespace(content));
}

Result<std::string> get_bundle_dir() {
    // Asks for the path rather than executable_dir, which would drop the error text this message
    // carries.
    auto exe = executable_path();
    if (!exe) return fail("Failed to get exe path: " + exe.error());
    if (!exe.value().has_parent_path()) return fail("No parent directory");
    return path_text(exe.value().parent_path());
}

}  // namespace zorvs::bridge
