// Small text helpers the bridge needs at its process and pipe boundaries.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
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

// strerror(code) in a thread-safe way.
std::string errno_text(int code);

// One whole line on standard error, written with a single call so that lines
// from different threads never interleave.
void log_line(std::string_view line);

}  // namespace zorvs::bridge
