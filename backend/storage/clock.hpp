// Wall-clock time as stored in the databases.
#pragma once

#include <cstdint>
#include <string>

namespace zorvs::backend {

std::int64_t now_unix();
std::string iso8601_utc(std::int64_t unix_seconds);

}  // namespace zorvs::backend
