// The open session of a Zorv (see sessions.cpp).
#pragma once

#include <string>
#include <string_view>

#include "storage/clock.hpp"
#include "storage/schema.hpp"
#include "storage/session.hpp"

namespace zorvs::backend {

// Appends a provisional block (content sealed under the account's key) to the
// Zorv's open session; conversations call this for each exchange.
Status add_session_block(Session& session, const std::string& zorv_id, const std::string& kind,
                         std::string_view content);

}  // namespace zorvs::backend
