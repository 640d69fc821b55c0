/*
 * Runs raw backend error texts through sanitize_backend_error and compares the short text a user
 * would get. Several rows could match more than one rule, so the table fixes the order in which
 * rules win, not just what each one returns. In these rows the context argument shows up only in
 * the general not-found text and in the last-resort text.
 */
#include "bridge/oneshot.hpp"

#include <gtest/gtest.h>

namespace zorvs::bridge {
namespace {

TEST(SanitizeBackendError, RulesInOrder) {
    // This text is 208 bytes, 8 for "invalid " and 200 of filler. A short one such as "Invalid
    // seed" comes back as its own first line, but this one must give way to the generic input
    // message, so length decides.
    const std::string long_invalid = "invalid " + std::string(200, 'x');
    struct Case {
        std::string text;
        std::string context;
        std::string expected;
    };
    // Matching ignores case, and texts that are passed on stop at the first line break, which is
    // why "\nalready minted" yields an empty string. The Kelvin sign rows need Unicode
    // lower-casing: U+212A becomes a plain k, and only then does the second of them contain
    // "network".
    const Case cases[] = {
        {"Error: Wrong Password for user", "Backend", "Invalid password"},
        {"AUTHENTICATION FAILED", "Backend", "Invalid password"},
        {"invalid password, and the file was not found", "Backend", "Invalid password"},  // rule 1 first
        {"Zorv abc not found", "Backend", "Zorv not found"},
        {"User bob not found", "Backend", "User not found"},
        {"the zorv of user x not found", "Backend", "Zorv not found"},  // zorv before user
        {"File not found: a.wav", "Backend", "File not found"},
        {"path not found", "Backend", "File not found"},
        {"Config not found", "Backend", "Backend not found"},
        {"Config not found", "Operation", "Operation not found"},
        {"Request timed out", "Backend", "Operation timed out. Please try again."},
        {"socket timeout", "Backend", "Operation timed out. Please try again."},
        {"API error 500", "Backend", "API request failed. Please check your connection and try again."},
        {"the api host is unreachable", "Backend", "API request failed. Please check your connection and try again."},
        {"connection refused", "Backend", "Network error. Please check your connection."},
        {"Network down", "Backend", "Network error. Please check your connection."},
        {"Too Many Requests", "Backend", "Rate limited by API. Please wait a moment and try again."},
        {"Permission denied on x", "Backend", "Permission denied"},
        {"ACCESS DENIED", "Backend", "Permission denied"},
        {"ValidationError: name too long\nTraceback follows", "Backend", "ValidationError: name too long"},
        {"Invalid seed\r\nmore", "Backend", "Invalid seed"},
        {long_invalid, "Backend", "Invalid input. Please check your data and try again."},
        {"Insufficient funds", "Backend", "Insufficient funds for this operation"},
        {"low balance", "Backend", "Insufficient funds for this operation"},
        {"Token already minted: 123\nmore", "Backend", "Token already minted: 123"},
        {"\nalready minted", "Backend", ""},
        {"", "Backend", "Backend failed. Please try again or check the logs for details."},
        {"something odd", "Save recorded audio",
         "Save recorded audio failed. Please try again or check the logs for details."},
        {"NETWORK \xe2\x84\xaa", "Backend", "Network error. Please check your connection."},  // Kelvin sign
        {"networ\xe2\x84\xaa glitch", "Backend", "Network error. Please check your connection."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sanitize_backend_error(c.text, c.context), c.expected);
    }
}

}  // namespace
}  // namespace zorvs::bridge
