// White space as the commands judge their text arguments: space, tab, CR, LF.
#pragma once

#include <string>
#include <string_view>

namespace zorvs::backend {

inline constexpr std::string_view kAsciiWhitespace = " \t\r\n";

// Nothing but white space (or nothing at all).
inline bool blank(std::string_view text) { return text.find_first_not_of(kAsciiWhitespace) == std::string_view::npos; }

// The text without white space at either end.
inline std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kAsciiWhitespace);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(kAsciiWhitespace) - first + 1));
}

}  // namespace zorvs::backend
