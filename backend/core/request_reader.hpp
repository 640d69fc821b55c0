// Turning one line of outside text into a request (persistent mode) or into
// the secrets of a one-shot run. Plain functions over a line, so they can be
// driven directly by tests and fuzzers; nothing here throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/request.hpp"
#include "core/result.hpp"

namespace zorvs::backend {

// A request holds strings in an array and an object: two levels. Far deeper
// lines are refused before anything is built from them.
inline constexpr std::size_t max_nesting_depth = 64;

// Depth of the deepest array or object in `text`, counting brackets outside
// strings. Stops counting once past `limit`, returning limit + 1.
std::size_t nesting_depth(std::string_view text, std::size_t limit);

enum class LineKind {
    blank,       // empty or white space: skipped silently
    unreadable,  // no reply is possible (no id to answer to): logged and skipped
    shutdown,    // the shutdown line
    refused,     // has an id but is otherwise unusable: answered with `reason`
    request,     // ready to serve
};

struct RequestLine {
    LineKind kind = LineKind::blank;
    Request request;     // refused: the id only; request: all of it
    std::string reason;  // refused: the reply's error; unreadable: a log text (never the line's content)
};

RequestLine read_request_line(std::string_view line) noexcept;

// The one-shot secrets line: one JSON object of strings; a blank line means none.
Result<SecretMap> read_secrets_line(std::string_view line) noexcept;

}  // namespace zorvs::backend
