/*
 * Answers the start-up question of whether an account exists, with one JSON record or a rejection.
 * check_first_run refuses a packaged build without its backend, asks the persistent backend if
 * that is ready, and otherwise lets run_once start a separate process for this single question.
 * Both routes fill the same record and send it through answer. A one-shot run that cannot start or
 * ends badly yields the default record, whereas a reply that arrives but cannot be parsed rejects
 * the call.
 */
#include "accounts/first_run.hpp"

#include "accounts/records.hpp"
#include "bridge/location.hpp"
#include "bridge/process.hpp"
#include "bridge/sidecar.hpp"
#include "bridge/text.hpp"

#include <chrono>
#include <cstdlib>

namespace zorvs::accounts {
namespace {

using bridge::log_line;

// A backend that never ends its one-shot run would otherwise hold the start-up
// screen for ever; past this bound it counts as one that could not be reached.
constexpr std::chrono::seconds ONE_SHOT_LIMIT{60};

// The first `count` Unicode scalar values of valid UTF-8 text.
std::string first_characters(const std::string& text, std::size_t count) {
    std::size_t index = 0;
    std::size_t seen = 0;
    while (index < text.size() && seen < count) {
        const auto lead = static_cast<unsigned char>(text[index]);
        // The lead byte alone gives the sequence length, which holds only for valid UTF-8. For
        // "é1" and a count of 1, the lead 0xC3 moves index from 0 to 2, so the cut falls between
        // characters.
        index += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        ++seen;
    }
    return text.substr(0, std::min(index, text.size()));
}

void answer(shell::Invoke& call, const FirstRunResponse& response) {
    call.resolver.resolve_json_text(write_first_run(response));
}

// Settles the call on each path out, so a caller must not answer it again afterwards.
void run_once(shell::Invoke& call) {
    log_line("[check_first_run] Using subprocess fallback");
    const auto packaged = bridge::get_bundled_backend_path();
    const std::filesystem::path project = bridge::get_python_project_path();
    const std::filesystem::path script = packaged ? *packaged : project / "gui_bridge.py";

    bridge::BackendCommand command = bridge::create_backend_command();
    bridge::ProcessDescription& description = command.description;
    description.working_directory = project;
    // The script path has to precede the command name pushed below; a packaged backend takes the
    // command name alone.
    if (!command.is_packaged) description.args.push_back(script.string());
    description.args.push_back("check-first-run");

    bridge::SpawnOutcome spawned = bridge::spawn_process(description);
    if (!spawned.child) {
        log_line("[check_first_run] Failed to execute backend: " + bridge::errno_text(spawned.error));
        // A default record reaches the page as {"is_first_run":true,"users":[]}, the same as a
        // real first run.
        return answer(call, FirstRunResponse{});
    }
    // No secrets line: the question needs none, so standard input is just closed.
    bridge::RunResult run = bridge::run_child(std::move(*spawned.child), {},
                                              std::chrono::steady_clock::now() + ONE_SHOT_LIMIT);
    // Raw process output need not be valid UTF-8, which first_characters relies on.
    const std::string out = bridge::lossy_utf8(run.out);
    const std::string err = bridge::lossy_utf8(run.err);
    // A timeout is tested first and a missing status before it is dereferenced; the status text
    // below is chosen in the same order.
    if (run.timed_out || !run.status || !run.status->success()) {
        const std::string status = run.timed_out ? "timed out after " + std::to_string(ONE_SHOT_LIMIT.count()) +
                                                       "s and was stopped"
                                   : run.status ? run.status->describe()
                                                : "unknown (" + bridge::errno_text(run.wait_error) + ")";
        log_line("[check_first_run] Backend failed with status: " + status);
        log_line("[check_first_run] stdout: " + first_characters(out, 500));
        log_line("[check_first_run] stderr: " + first_characters(err, 500));
        return answer(call, FirstRunResponse{});
    }
    log_line("[check_first_run] Success. stdout: " + first_characters(out, 200));
    // The output is read as text so that a key given twice is refused.
    auto parsed = bridge::parse_record<FirstRunResponse>(bridge::trim_unicode_whitespace(out));
    if (!parsed) return call.resolver.reject("Failed to parse response: " + parsed.error() + ". Output: " + out);
    answer(call, parsed.value());
}

}  // namespace

Status check_packaged_backend() {
    const char* appimage = std::getenv("APPIMAGE");
    // A value that is not UTF-8 counts as unset, and the check then passes without looking for a
    // backend.
    if (appimage == nullptr || !bridge::is_valid_utf8(appimage)) return success();
    if (bridge::get_bundled_backend_path()) return success();
    return fail(std::string(APPIMAGE_NO_BACKEND));
}

void check_first_run(shell::Invoke& call, const shell::AppHandlePtr&) {
    if (auto packaged = check_packaged_backend(); !packaged) return call.resolver.reject(packaged.error());

    if (bridge::is_sidecar_ready()) {
        log_line("[check_first_run] Using sidecar");
        auto reply = bridge::sidecar_execute(std::nullopt, "check-first-run", {}, {}, nullptr);
        // Only a failed call falls through to the one-shot run. A reply of the wrong shape is
        // rejected at once, without a second try.
        if (reply) {
            auto record = bridge::from_json_value<FirstRunResponse>(reply.value());
            if (!record) return call.resolver.reject("Sidecar parse error: " + record.error());
            return answer(call, record.value());
        }
        log_line("[check_first_run] Sidecar failed: " + reply.error() + " \xE2\x80\x94 falling back to subprocess");
    }
    run_once(call);
}

}  // namespace zorvs::accounts
