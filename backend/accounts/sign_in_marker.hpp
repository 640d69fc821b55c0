// A short-lived note that the user proved their password on this machine.
// Commands that arrive without a password (the page sends several so) may
// change an account's data only while it holds; one-shot runs read the same
// file, so they agree with the persistent backend.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/settings.hpp"

namespace zorvs::backend {

// How long a sign-in counts as recent.
inline constexpr std::int64_t kSignInLifetimeSeconds = 12 * 60 * 60;

Status write_sign_in_marker(const Settings& settings, const std::string& user_id);
// When the user last signed in, while that sign-in is still recent.
std::optional<std::int64_t> recent_sign_in(const Settings& settings, const std::string& user_id);

}  // namespace zorvs::backend
