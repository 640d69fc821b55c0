// Accounts on disk: creation and the roster. Opening and unlocking an account
// is storage's (storage/session.hpp), since every domain needs it.
#pragma once

#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/secret.hpp"
#include "core/settings.hpp"
#include "storage/clock.hpp"
#include "storage/schema.hpp"
#include "storage/session.hpp"

namespace zorvs::backend {

// Creates the account, or returns the existing one when the same password
// opens it (a resent creation); another password gives "User already exists".
Result<Session> create_account(const Settings& settings, const std::string& user_id, const SecretString& password);

// Ids of every account directory that names its user, sorted.
std::vector<std::string> list_user_ids(const Settings& settings);

}  // namespace zorvs::backend
