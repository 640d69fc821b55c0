// A short-lived note that the user signed in on this machine, for presence
// only: other local accounts see that user's Zorvs as online while it holds.
// It grants nothing: a change to an account's data needs its password or the
// running session's proof (storage/session_proof.hpp).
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
