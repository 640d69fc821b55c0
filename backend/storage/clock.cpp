/*
 * Reads the system clock as whole seconds since 1970 and formats such a count as UTC text, so 0
 * gives 1970-01-01T00:00:00Z.
 */
#include "storage/clock.hpp"

#include <ctime>

namespace zorvs::backend {

std::int64_t now_unix() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string iso8601_utc(std::int64_t unix_seconds) {
    std::time_t time = static_cast<std::time_t>(unix_seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buffer;
}

}  // namespace zorvs::backend
