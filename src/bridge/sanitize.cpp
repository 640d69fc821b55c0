/*
 * Turns raw backend failure text into a short message by testing for known phrases in a fixed
 * order, where the first match decides. Matching uses a separate copy of the text, so the branches
 * that pass on the backend's own words can return the first line as it was written. The full text
 * is logged before any test, since the returned message mostly drops it.
 */
#include "bridge/oneshot.hpp"
#include "bridge/text.hpp"

#include <initializer_list>

namespace zorvs::bridge {
namespace {

bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
    for (auto word : words) {
        if (text.find(word) != std::string::npos) return true;
    }
    return false;
}

std::string first_line(std::string_view text) {
    const auto nl = text.find('\n');
    std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl);
    // Only a CRLF ending loses its carriage return: "a\r\nb" gives "a", but "a\r" without a line
    // feed is kept whole.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

}  // namespace

std::string sanitize_backend_error(std::string_view error_text, std::string_view context) {
    log_line("[BACKEND ERROR] " + std::string(context) + ": " + std::string(error_text));
    const std::string lower = lower_for_matching(error_text);
    const std::string context_word(context);

    // Must precede the "invalid" test below, which would return the backend's own line instead.
    if (contains_any(lower, {"invalid password", "authentication failed", "wrong password"})) return "Invalid password";
    if (contains_any(lower, {"not found"})) {
        if (contains_any(lower, {"zorv"})) return "Zorv not found";
        if (contains_any(lower, {"user"})) return "User not found";
        if (contains_any(lower, {"file", "path"})) return "File not found";
        return context_word + " not found";
    }
    if (contains_any(lower, {"timeout", "timed out"})) return "Operation timed out. Please try again.";
    // Must precede the plain "connection" test: "api connection lost" is an API failure, while
    // "api connection timed out" has already matched above.
    if (contains_any(lower, {"api request failed", "api error", "api connection"}) ||
        (contains_any(lower, {"api"}) && contains_any(lower, {"unreachable"}))) {
        return "API request failed. Please check your connection and try again.";
    }
    if (contains_any(lower, {"connection", "network"})) return "Network error. Please check your connection.";
    if (contains_any(lower, {"rate limit", "too many requests"})) {
        return "Rate limited by API. Please wait a moment and try again.";
    }
    if (contains_any(lower, {"permission", "access denied"})) return "Permission denied";
    if (contains_any(lower, {"invalid", "validation"})) {
        std::string line = first_line(error_text);
        // Counts bytes of the first line alone: 199 pass, 200 get the fixed text.
        if (line.size() < 200) return line;
        return "Invalid input. Please check your data and try again.";
    }
    if (contains_any(lower, {"insufficient", "balance"})) return "Insufficient funds for this operation";
    if (contains_any(lower, {"already minted", "already registered"})) return first_line(error_text);
    return context_word + " failed. Please try again or check the logs for details.";
}

}  // namespace zorvs::bridge
