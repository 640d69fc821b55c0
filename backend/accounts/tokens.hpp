// Agent authentication tokens with an expiry. Only a digest of each token is
// stored, in one database for all users, since a refresh names no user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/settings.hpp"

namespace zorvs::backend {

inline constexpr std::int64_t kTokenLifetimeSeconds = 3600;

struct IssuedToken {
    std::string token;
    std::int64_t expires_at;
    std::string zorv_id;
};

Result<IssuedToken> issue_token(const Settings& settings, const std::string& user_id, const std::string& zorv_id);

// Replaces a valid token with a new one; an unknown or expired token is refused.
Result<IssuedToken> refresh_token(const Settings& settings, const std::string& token);

// Drops the tokens of a user, or of one of the user's Zorvs.
void revoke_tokens(const Settings& settings, const std::string& user_id,
                   const std::optional<std::string>& zorv_id = std::nullopt);

}  // namespace zorvs::backend
