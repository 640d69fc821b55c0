#include <cstdio>
#include <iostream>

#include "core/modes.hpp"
#include "core/output.hpp"

namespace zorvs::backend {

namespace {

int report_failure(const std::string& text, int status) {
    std::fprintf(stderr, "Error: %s\n", text.c_str());
    return status;
}

}  // namespace

int run_one_shot(const CommandRegistry& registry, const Context& context, RequestLog& log,
                 const std::string& command, std::vector<std::string> args, std::istream& input, int output_fd) {
    Request request;
    request.id = "oneshot";
    request.command = command;
    request.args = std::move(args);

    // Exactly one line of secrets; an empty or closed input means none.
    std::string line;
    std::getline(input, line);
    if (line.find_first_not_of(" \t\r\n") != std::string::npos) {
        json secrets = json::parse(line, nullptr, false);
        wipe_memory(line.data(), line.capacity());
        if (!secrets.is_object()) return report_failure("Invalid secrets line: expected one JSON object", 2);
        for (auto entry = secrets.begin(); entry != secrets.end(); ++entry) {
            if (!entry.value().is_string()) {
                return report_failure("Invalid secrets line: every secret must be a string", 2);
            }
            auto& text = entry.value().get_ref<std::string&>();
            request.secrets.emplace(entry.key(), SecretString(text));
            wipe_memory(text.data(), text.capacity());
        }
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
    if (!result.ok()) return report_failure(result.error(), 1);
    std::string text = to_line(result.value()) + "\n";
    if (!write_all(output_fd, text.data(), text.size())) return 1;
    return 0;
}

}  // namespace zorvs::backend
