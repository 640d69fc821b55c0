// Checks that commands apply before anything reaches the backend.
#pragma once

#include "shell/result.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvs::bridge {

// Refuses empty values, path traversal ("..", "/", "\"), control characters and
// values over 256 bytes, in that order; `name` is the field name in the message.
Status validate_identifier(std::string_view value, std::string_view name);

// The minimum interval of an operation name, when it has one.
std::optional<std::uint64_t> rate_limit_interval_ms(std::string_view operation);

// Accepts at most one call of a rate-limited operation per interval, process-wide.
// Operations without an interval are always accepted. `min_interval_ms`, when
// given, replaces the table's interval for that call (the table decides whether
// the operation is limited at all).
Status check_rate_limit(const std::string& operation, std::optional<std::uint64_t> min_interval_ms = std::nullopt);

// The same check against a given clock reading, so that the window arithmetic
// can be tested without sleeping.
Status check_rate_limit_at(const std::string& operation, std::chrono::steady_clock::time_point now);

// Forgets every recorded call and lets the clock run again. Only tests call this.
void reset_rate_limiter_for_testing();

// Holds the limiter's clock still until the next reset, so that every later
// call falls inside the window of the one before. Only tests call this.
void stop_rate_limiter_clock_for_testing();

}  // namespace zorvs::bridge
