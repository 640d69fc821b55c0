// The JSON-lines protocol of the persistent backend: what the bridge writes and
// how it reads each line that comes back.
#pragma once

#include "shell/result.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorvs::bridge {

// Marks a failure the backend itself reported; such failures are never retried.
inline constexpr std::string_view APP_ERROR_PREFIX = "[APP] ";

// Written as text so the member order is exactly this one.
inline constexpr std::string_view SHUTDOWN_LINE = R"({"id":"shutdown","command":"shutdown"})";

// The compact request line (without its line feed); fails only for text that is
// not valid UTF-8, with "Failed to serialize request: {}". The line holds the
// secrets: it is written once into a buffer of its final size (no copy is left
// behind by growing) with room for the line feed, and the caller wipes it.
// The line has exactly four members: "args", "command", "id", "secrets". A
// non-empty `request_key` (the one identity of a logical call, the same on its
// resend; the id names one attempt only) rides in "secrets" under the name
// "request_key", in its key order, in place of any secret of that name; a
// non-empty `wait_ms` (how long the caller waits for the reply, in decimal
// milliseconds, so the backend answers within it) rides there as "deadline_ms".
Result<std::string> build_request_line(const std::string& command, const std::vector<std::string>& args,
                                       const std::string& id, const std::map<std::string, std::string>& secrets,
                                       const std::string& request_key = {}, const std::string& wait_ms = {});

// The reserved name in the secrets, of the request line and of a one-shot
// run's secrets line, that carries the request key.
inline constexpr std::string_view REQUEST_KEY_MEMBER = "request_key";
// The reserved name there that carries the caller's wait for the reply.
inline constexpr std::string_view WAIT_MEMBER = "deadline_ms";

// The secrets as one compact JSON object followed by a line feed (the one-shot
// run's standard-input line), built the same way. Fails with the reason only.
Result<std::string> build_secrets_line(const std::map<std::string, std::string>& secrets);

// "chain_state_event" and "tool_call" get the front end's names; any other
// stream name is the event name itself.
std::string stream_event_name(std::string_view stream);

namespace line {
struct Ignored {};  // empty or white space only
struct ParseError {
    std::string message;
};
struct Ready {};
struct MissingId {};
struct StreamWithoutData {};
struct Stream {
    std::string id;
    std::string event;  // already mapped to the front end's name
    nlohmann::json data;
};
struct Reply {
    std::string id;
    Result<nlohmann::json> outcome;
};
}  // namespace line

using ClassifiedLine = std::variant<line::Ignored, line::ParseError, line::Ready, line::MissingId,
                                    line::StreamWithoutData, line::Stream, line::Reply>;

// Classifies one complete line of valid UTF-8 (the reader has already checked
// the bytes and removed the line end).
ClassifiedLine classify_line(std::string_view text);

}  // namespace zorvs::bridge
