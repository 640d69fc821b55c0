// The bridge's side of the JSON-lines protocol. Every input line that is valid
// UTF-8 is classified as a backend line would be; the first lines also make a
// request (command, id, args and secrets split on the unit separator).
// Oracles: a request line is one line of JSON carrying exactly what it was
// given, reads back as a reply without result for its own id, and fails only
// on invalid UTF-8; so does the secrets line; lossy UTF-8 is always valid.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/protocol.hpp"
#include "bridge/text.hpp"

namespace {

using namespace zorvs::bridge;

[[noreturn]] void fault(const char* what, std::string_view detail) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

void check_request(const std::vector<std::string>& lines) {
    const std::string command = lines.size() > 0 ? lines[0] : "";
    const std::string id = lines.size() > 1 ? lines[1] : "";
    std::vector<std::string> args;
    if (lines.size() > 2) args = split(lines[2], '\x1f');
    std::map<std::string, std::string> secrets;
    if (lines.size() > 3) {
        const auto parts = split(lines[3], '\x1f');
        for (std::size_t index = 0; index + 1 < parts.size(); index += 2) secrets[parts[index]] = parts[index + 1];
    }

    bool all_valid = is_valid_utf8(command) && is_valid_utf8(id);
    for (const auto& arg : args) all_valid = all_valid && is_valid_utf8(arg);
    for (const auto& [name, value] : secrets) all_valid = all_valid && is_valid_utf8(name) && is_valid_utf8(value);

    const auto built = build_request_line(command, args, id, secrets);
    if (!built) {
        if (all_valid) fault("valid text refused", built.error());
        if (built.error().rfind("Failed to serialize request: ", 0) != 0) fault("unexpected error text", built.error());
        return;
    }
    if (!all_valid) fault("invalid UTF-8 accepted", built.value());
    const std::string& line = built.value();
    if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos)
        fault("request spans lines", line);

    const auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (parsed.is_discarded()) fault("request is not JSON", line);
    nlohmann::json secrets_json = nlohmann::json::object();
    for (const auto& [name, value] : secrets) secrets_json[name] = value;
    const nlohmann::json expected = {{"command", command}, {"id", id}, {"args", args}, {"secrets", secrets_json}};
    if (parsed != expected) fault("request does not carry its values", line);

    const ClassifiedLine back = classify_line(line);
    const auto* reply = std::get_if<line::Reply>(&back);
    if (!reply || reply->id != id || reply->outcome.ok()) fault("request line misread as a reply", line);

    // The one-shot run's secrets line: the same object, one line, its line feed last.
    const auto secrets_line = build_secrets_line(secrets);
    if (!secrets_line) fault("valid secrets refused", secrets_line.error());
    const std::string& text = secrets_line.value();
    if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1)
        fault("secrets line is not one line", text);
    if (nlohmann::json::parse(text, nullptr, false) != secrets_json) fault("secrets line does not carry them", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string lossy = lossy_utf8(input);
    if (!is_valid_utf8(lossy)) fault("lossy text is not UTF-8", lossy);
    if (is_valid_utf8(input) && lossy != input) fault("lossy text changed valid UTF-8", input);

    const std::vector<std::string> lines = split(input, '\n');
    for (const std::string& text : lines) {
        if (!is_valid_utf8(text)) continue;  // the reader refuses such lines before classifying
        const ClassifiedLine classified = classify_line(text);
        if (const auto* stream = std::get_if<line::Stream>(&classified)) {
            if (stream->event == "chain_state_event" || stream->event == "tool_call")
                fault("stream name not mapped", stream->event);
        }
        (void)trim_unicode_whitespace(text);
        (void)lower_for_matching(text);
    }
    check_request(lines);
    return 0;
}
