/*
 * Runs the backend as a child process for one command and turns its printed output into JSON. The
 * fallback builds the description, adds reserved members to a copy of the secrets, and picks the
 * streaming or the plain run by whether there is an application handle. Both runs spawn the child,
 * then pass it to one shared step that sends the secrets, waits within the limit and reports write
 * errors and time-outs. TRY leaves the function at the first failed Result.
 */
#include "bridge/oneshot.hpp"

#include "bridge/location.hpp"
#include "bridge/protocol.hpp"
#include "bridge/text.hpp"

namespace zorvs::bridge {
namespace {

constexpr std::string_view TOOL_EVENT_MARKER = "__TOOL_EVENT__";

// Quotes a value for log and error lines, escaping quotes, backslashes, line feeds, carriage
// returns and tabs: a"b becomes "a\"b". Other bytes pass unchanged.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

void log_spawn_failure(int error, const BackendDiagnostics& d) {
    log_line("[BACKEND SPAWN ERROR] Failed to spawn process: " + errno_text(error));
    log_line("[BACKEND SPAWN ERROR] Error kind: " + error_kind_name(error));
    log_line("[BACKEND SPAWN ERROR] " + (d.found_path
                                             ? "Backend path: " + *d.found_path
                                             : std::string("Backend path: NOT FOUND (will use Python fallback)")));
    log_line("[BACKEND SPAWN ERROR] Exe path: " + d.exe_path);
    log_line("[BACKEND SPAWN ERROR] Exe dir: " + d.exe_dir);
    log_line("[BACKEND SPAWN ERROR] Sidecar name: " + d.sidecar_name);
    std::string checked = "[";
    for (std::size_t i = 0; i < d.paths_checked.size(); ++i) {
        if (i) checked += ", ";
        checked += debug_quoted(d.paths_checked[i]);
    }
    log_line("[BACKEND SPAWN ERROR] Paths checked: " + checked + "]");
    log_line("[BACKEND SPAWN ERROR] Found path: " +
             (d.found_path ? "Some(" + debug_quoted(*d.found_path) + ")" : "None"));
    log_line(std::string("[BACKEND SPAWN ERROR] Is dev mode: ") + (d.is_dev_mode ? "true" : "false"));
    log_line("[BACKEND SPAWN ERROR] Is executable: " +
             (d.is_executable ? std::string(*d.is_executable ? "Some(true)" : "Some(false)") : "None"));
}

std::string timed_out_text(std::chrono::seconds limit) {
    return "Backend run timed out after " + std::to_string(limit.count()) + "s and was stopped";
}

// The parts both variants share once the child is running: the secrets line,
// the bounded run and the write failures.
Result<RunResult> run_with_secrets(Child child, const Secrets& secrets, std::chrono::seconds limit,
                                   const std::function<void(std::string&&)>& on_stderr_line) {
    auto encoded = build_secrets_line(secrets);
    if (!encoded) {
        // The child is already running, so it must be stopped and reaped here; otherwise it would
        // be left behind with nobody waiting for it.
        kill_and_reap(child.pid);
        return fail("Failed to serialize secrets: " + encoded.error());
    }
    std::string& input = encoded.value();
    const std::size_t secrets_length = input.size() - 1;  // without the line feed
    RunResult r = run_child(std::move(child), input, std::chrono::steady_clock::now() + limit, on_stderr_line);
    wipe(input);  // in the child's pipe now, or never to be sent
    // The count of bytes written tells which part failed. With 20 bytes of JSON plus the line
    // feed, 15 written blames the secrets and 20 blames the line feed. This test comes before the
    // time-out, so a run with both reports the write error.
    if (r.write_error) {
        if (r.input_written < secrets_length)
            return fail("Failed to write secrets to stdin: " + errno_text(r.write_error));
        return fail("Failed to write newline to stdin: " + errno_text(r.write_error));
    }
    if (r.timed_out) return fail(timed_out_text(limit));
    return r;
}

}  // namespace

Result<RunOutput> execute_with_secrets(const ProcessDescription& description, const Secrets& secrets,
                                       std::chrono::seconds limit) {
    auto spawned = spawn_process(description);
    if (!spawned.child) {
        const int error = spawned.error;
        // The search is repeated only after a failed start, to report what is on disk at that
        // moment; the program actually tried is the one in the description.
        const BackendSearch search = get_bundled_backend_path_with_diagnostics();
        log_spawn_failure(error, search.diagnostics);
        const std::string path = search.diagnostics.found_path.value_or("not found");
        return fail("Backend failed to start: " + errno_text(error) + " (" + error_kind_words(error) +
                    "). Backend path: " + debug_quoted(path) +
                    ". Check if the backend executable exists and is runnable.");
    }
    const RunResult r = TRY(run_with_secrets(std::move(*spawned.child), secrets, limit, {}));
    if (!r.status) return fail("Failed to wait for Python process: " + errno_text(r.wait_error));
    RunOutput output{lossy_utf8(r.out), lossy_utf8(r.err)};
    if (!r.status->success()) return fail(sanitize_backend_error(output.stderr_text, "Backend"));
    return output;
}

Result<RunOutput> execute_with_secrets_streaming(const ProcessDescription& description, const Secrets& secrets,
                                                 shell::AppHandlePtr app, std::chrono::seconds limit) {
    auto spawned = spawn_process(description);
    if (!spawned.child) return fail("Failed to spawn backend process: " + errno_text(spawned.error));
    std::string collected;
    bool any_collected = false;
    const auto on_line = [&](std::string&& line) {
        // A line that is not valid UTF-8 is dropped whole, as an event and as error text alike.
        if (!is_valid_utf8(line)) return;
        // The marker has 14 characters, so in __TOOL_EVENT__{"a":1} the JSON is read from index
        // 14. A line shorter than the marker simply compares as different. Without a handle, a
        // marked line is still kept out of the error text.
        if (line.compare(0, TOOL_EVENT_MARKER.size(), TOOL_EVENT_MARKER) == 0) {
            try {
                auto payload = nlohmann::json::parse(line.substr(TOOL_EVENT_MARKER.size()));
                if (app) app->emit("tool-call-event", payload);
            } catch (...) {
                // Not JSON, or the window is gone: a tool event is never worth failing the run for.
            }
            return;
        }
        // The flag is needed because the first line may be empty: an empty line followed by x must
        // give a line feed and x, which a test for empty text would lose.
        if (any_collected) collected += '\n';
        collected += line;
        any_collected = true;
    };
    const RunResult r = TRY(run_with_secrets(std::move(*spawned.child), secrets, limit, on_line));
    if (!r.status) return fail("Failed to wait for backend process: " + errno_text(r.wait_error));
    // The error text comes from the collected lines, not from r.err. Standard output that is not
    // valid UTF-8 becomes an empty string here, where the plain run uses lossy_utf8.
    RunOutput output{is_valid_utf8(r.out) ? r.out : std::string(), collected};
    if (!r.status->success()) return fail(sanitize_backend_error(output.stderr_text, "Backend"));
    return output;
}

Result<nlohmann::json> fallback_subprocess_execute(const std::string& command, const std::vector<std::string>& args,
                                                   const Secrets& secrets, shell::AppHandlePtr app,
                                                   std::chrono::seconds limit, const std::string& request_key) {
    log_line("[SIDECAR FALLBACK] Executing '" + command + "' via subprocess");
    ProcessDescription description = TRY(prepare_backend_command());
    // Appended after what the preparation put there, so the development layout yields the script,
    // the command, then its arguments.
    description.args.push_back(command);
    description.args.insert(description.args.end(), args.begin(), args.end());
    // The key joins the secrets line; the copy wipes itself when it goes.
    OwnedSecrets line_secrets(secrets.begin(), secrets.end());
    // The reserved members are set after the copy, so they replace entries of the same name from
    // the caller. The wait is milliseconds as text: a limit of 60 s gives 60000.
    if (!request_key.empty()) line_secrets[std::string(REQUEST_KEY_MEMBER)] = request_key;
    // As on the request line: the run answers before it is stopped.
    line_secrets[std::string(WAIT_MEMBER)] = std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
    const RunOutput run = TRY(app ? execute_with_secrets_streaming(description, line_secrets, app, limit)
                                  : execute_with_secrets(description, line_secrets, limit));
    // A successful exit is not enough: the output must also read as JSON, and the error quotes
    // that output in full.
    auto reply = read_json(run.stdout_text);
    if (!reply) return fail("Failed to parse subprocess response: " + reply.error() + ". Output: " + run.stdout_text);
    return reply;
}

}  // namespace zorvs::bridge
