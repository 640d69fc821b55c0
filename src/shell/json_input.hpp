// Reading JSON that comes from outside the process (a page's call, an update
// server's reply): never throws, and refuses nesting deep enough to exhaust the
// stack of the recursive copy, comparison and serialisation of nlohmann-json.
#pragma once

#include "shell/result.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace zorvs::shell {

// Deeper than any honest caller needs; shallow enough that every recursive
// walk over an admitted value stays far from the stack's end.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Whether arrays and objects nest at most `max_depth` levels in this text,
// counted in one pass over it (brackets inside strings do not count).
bool json_text_nesting_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The same for a value already built, without recursion.
bool json_nesting_within(const nlohmann::json& value, std::size_t max_depth = kMaxJsonDepth);

// Parses outside text: the depth is checked before the value is built, and
// every exception of the library (parse errors, out-of-range numbers such as
// 1e400, invalid UTF-8) becomes an error value.
Result<nlohmann::json> parse_outside_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The same for text that may hold secrets (a page's call): the parser's own
// buffers and every node it built are wiped as they are freed, and the value
// returned is the only copy (wipe it with wipe_json). Parse errors say no
// more than "invalid JSON", never quoting the text.
Result<nlohmann::json> parse_secret_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The refusal text of over-deep input.
std::string too_deep_error(std::size_t max_depth = kMaxJsonDepth);

}  // namespace zorvs::shell
