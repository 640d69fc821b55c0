#include <cstdio>

#include "core/line_reader.hpp"
#include "core/modes.hpp"
#include "core/output.hpp"
#include "core/request_reader.hpp"

namespace zorvs::backend {

namespace {

int report_failure(const std::string& text, int status) {
    std::fprintf(stderr, "Error: %s\n", text.c_str());
    return status;
}

}  // namespace

int run_one_shot(const CommandRegistry& registry, const Context& context, RequestLog& log, const std::string& command,
                 std::vector<std::string> args, int input_fd, int output_fd) {
    Request request;
    request.id = "oneshot";
    request.command = command;
    request.args = std::move(args);

    // Exactly one line of secrets; an empty or closed input means none. A
    // command that reads raw bytes gets the input untouched instead.
    if (registry.takes_raw_input(command)) {
        request.raw_input_fd = input_fd;
    } else {
        LineReader reader(input_fd);
        std::optional<std::string_view> line = reader.next();
        Result<SecretMap> secrets = read_secrets_line(line.value_or(std::string_view()));
        if (!secrets.ok()) return report_failure(secrets.error(), 2);
        request.secrets = std::move(secrets).value();
        request.take_request_key();
        request.take_deadline(DeadlineClock::now());
    }
    log.record(request, "oneshot");
    if (registry.find(command) == nullptr) return report_failure("Unknown command: " + command, 2);

    // Tool events are the only progress this mode can carry: marked lines on standard error.
    request.stream = [](const std::string& stream, const json& data) {
        if (stream != "tool_call") return;
        std::string event = "__TOOL_EVENT__" + to_line(data) + "\n";
        (void)write_all(2, event.data(), event.size());
    };
    Result<json> result = dispatch(registry, context, request);
    request.secrets.clear();
    if (!result.ok()) return report_failure(result.error(), 1);
    std::string text = to_line(result.value()) + "\n";
    if (!write_all(output_fd, text.data(), text.size())) return 1;
    return 0;
}

}  // namespace zorvs::backend
