#include "wallet/one_shot.hpp"

#include "bridge/location.hpp"
#include "bridge/oneshot.hpp"
#include "bridge/process.hpp"
#include "bridge/protocol.hpp"
#include "bridge/text.hpp"

namespace zorvs::wallet {

Result<std::string> run_one_shot(const std::vector<std::string>& args, std::chrono::seconds limit) {
    bridge::BackendCommand command = bridge::create_backend_command();
    bridge::ProcessDescription description = std::move(command.description);
    const auto project = bridge::get_python_project_path();
    description.working_directory = project;
    if (!command.is_packaged) description.args.push_back((project / "gui_bridge.py").string());
    description.args.insert(description.args.end(), args.begin(), args.end());

    auto spawned = bridge::spawn_process(description);
    if (!spawned.child) return fail("Failed to execute Python bridge: " + bridge::errno_text(spawned.error));
    // No secrets travel with these runs: the one line on standard input says
    // only how long the run may take, so that it answers before it is stopped.
    const std::string wait = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
    const auto line = bridge::build_secrets_line({{std::string(bridge::WAIT_MEMBER), wait}});
    const bridge::RunResult run = bridge::run_child(std::move(*spawned.child), line ? line.value() : std::string(),
                                                    std::chrono::steady_clock::now() + limit);
    if (run.timed_out) return fail(kOneShotTimedOut);
    if (!run.status) return fail("Failed to execute Python bridge: " + bridge::errno_text(run.wait_error));
    if (!run.status->success()) return fail(bridge::sanitize_backend_error(bridge::lossy_utf8(run.err), "Operation"));
    return bridge::lossy_utf8(run.out);
}

}  // namespace zorvs::wallet
