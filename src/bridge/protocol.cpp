#include "bridge/protocol.hpp"

#include "bridge/text.hpp"

namespace zorvs::bridge {

Result<std::string> build_request_line(const std::string& command, const std::vector<std::string>& args,
                                       const std::string& id, const std::map<std::string, std::string>& secrets) {
    // nlohmann's objects keep their keys in ascending byte order, which is the
    // order the line needs; dump() escapes exactly the minimal set.
    try {
        nlohmann::json request = nlohmann::json::object();
        request["args"] = args;
        request["command"] = command;
        request["id"] = id;
        request["secrets"] = nlohmann::json::object();
        for (const auto& [name, value] : secrets) request["secrets"][name] = value;
        return request.dump();
    } catch (const nlohmann::json::exception& e) {
        return fail("Failed to serialize request: " + json_error_text(e));
    }
}

std::string stream_event_name(std::string_view stream) {
    if (stream == "chain_state_event") return "chain-state-event";
    if (stream == "tool_call") return "tool-call-event";
    return std::string(stream);
}

ClassifiedLine classify_line(std::string_view text) {
    if (trim_unicode_whitespace(text).empty()) return line::Ignored{};
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        return line::ParseError{json_error_text(e)};
    }
    if (value.is_object()) {
        const auto ready = value.find("ready");
        if (ready != value.end() && ready->is_boolean() && ready->get<bool>()) return line::Ready{};
    }
    if (!value.is_object()) return line::MissingId{};
    const auto id = value.find("id");
    if (id == value.end() || !id->is_string()) return line::MissingId{};
    std::string id_text = id->get<std::string>();

    const auto stream = value.find("stream");
    if (stream != value.end() && stream->is_string()) {
        const auto data = value.find("data");
        if (data == value.end()) return line::StreamWithoutData{};
        return line::Stream{std::move(id_text), stream_event_name(stream->get_ref<const std::string&>()),
                            std::move(*data)};
    }

    const auto error = value.find("error");
    if (error != value.end()) {
        std::string message = error->is_string() ? error->get<std::string>() : std::string("Unknown sidecar error");
        return line::Reply{std::move(id_text), fail(std::string(APP_ERROR_PREFIX) + message)};
    }
    const auto result = value.find("result");
    if (result != value.end()) return line::Reply{std::move(id_text), Result<nlohmann::json>(std::move(*result))};
    return line::Reply{std::move(id_text), fail("Missing result/error")};
}

}  // namespace zorvs::bridge
