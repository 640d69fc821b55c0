// Running the backend once per command: the command line carries the command and
// its arguments, the secrets go as one JSON line on standard input, and the reply
// is the JSON document printed on standard output.
#pragma once

#include "bridge/process.hpp"
#include "bridge/sidecar.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace zorvs::bridge {

struct RunOutput {
    std::string stdout_text;
    std::string stderr_text;
};

// Default bound of a one-shot run: the default request time-out.
inline constexpr std::chrono::seconds DEFAULT_RUN_LIMIT{60};

// The fallback of sidecar_execute_with_retry. With an application handle it uses
// the streaming run (tool events reach the windows while the backend runs).
// A non-empty request key travels in the secrets line under its reserved name.
Result<nlohmann::json> fallback_subprocess_execute(const std::string& command, const std::vector<std::string>& args,
                                                   const Secrets& secrets, shell::AppHandlePtr app,
                                                   std::chrono::seconds limit = DEFAULT_RUN_LIMIT,
                                                   const std::string& request_key = {});

// One run of a prepared description (command and arguments already appended).
// A run that outlives `limit` is killed and reaped, failing with
// "Backend run timed out after {}s and was stopped".
Result<RunOutput> execute_with_secrets(const ProcessDescription& description, const Secrets& secrets,
                                       std::chrono::seconds limit = DEFAULT_RUN_LIMIT);

// The same, but standard-error lines beginning with "__TOOL_EVENT__" become
// "tool-call-event" events at once and are left out of the error text.
Result<RunOutput> execute_with_secrets_streaming(const ProcessDescription& description, const Secrets& secrets,
                                                 shell::AppHandlePtr app,
                                                 std::chrono::seconds limit = DEFAULT_RUN_LIMIT);

// Turns a backend's error output into a short message for the user; `context`
// names what failed ("Backend", "Operation", ...).
std::string sanitize_backend_error(std::string_view error_text, std::string_view context);

}  // namespace zorvs::bridge
