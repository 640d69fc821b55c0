// Small text helpers the bridge needs at its process and pipe boundaries.
#pragma once

#include "shell/result.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace zorvs::bridge {

bool is_valid_utf8(std::string_view bytes);

// Invalid UTF-8 sequences become U+FFFD, one per maximal invalid subpart.
std::string lossy_utf8(std::string_view bytes);

// A path as display text, with the same lossy rule.
std::string path_text(const std::filesystem::path& path);

// Removes Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

// Lower-cases ASCII letters, plus the two non-ASCII letters whose lower case
// contains an ASCII letter (KELVIN SIGN, LATIN CAPITAL I WITH DOT ABOVE), so that
// substring tests for ASCII words behave as full Unicode lower-casing would.
std::string lower_for_matching(std::string_view text);

// The JSON reader's own description of a failure, without the library's tag.
std::string json_error_text(const nlohmann::json::exception& error);

// Reads JSON text that came from outside (a backend line, its output, a
// manifest). Every reader failure is an error value, a number out of range
// ("1e400") as much as bad syntax; the text is json_error_text's. "-0" reads
// as the float -0.0, as the reference reader has it: it is no unsigned integer.
Result<nlohmann::json> read_json(std::string_view text);

// Overwrites the whole buffer (its capacity, not only its length) with zeros
// in a way the optimiser keeps, then empties the text. For anything that held
// a secret once it is no longer needed.
void wipe(std::string& text);
// Wipes every value (the names are not secret) and empties the map.
void wipe(std::map<std::string, std::string>& secrets);

// Text in the quoting error messages use: double quotes, backslash escapes,
// other control characters as \u{hex}.
std::string quote_for_message(std::string_view text);

// strerror(code) in a thread-safe way.
std::string errno_text(int code);

// One whole line on standard error, written with a single call so that lines
// from different threads never interleave.
void log_line(std::string_view line);

}  // namespace zorvs::bridge
