// What the voice commands share: the account a request may touch, the user's
// voice directory and the user's stored voice preferences.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/request.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "storage/session.hpp"

namespace zorvs::backend {

// The account, unlocked when the request carries the password (a wrong one
// fails), else opened without its key; either way `zorv_id`, when given, must
// be a finished Zorv of this user ("Zorv not found" otherwise).
Result<Session> open_for_zorv(const Settings& settings, const std::string& user_id, const SecretString* password,
                              const std::optional<std::string>& zorv_id);

// The same for a request: the password when it carries one, otherwise the
// account's running sign-in proof; neither refuses.
Result<Session> open_for_zorv(const Settings& settings, const Request& request, const std::string& user_id,
                              const std::optional<std::string>& zorv_id);

// <account>/audio/voices, created private. Playback accepts files there.
Result<std::filesystem::path> voice_directory(const Settings& settings, const std::string& user_id);

// The canonical path of an existing regular file inside that directory.
Result<std::filesystem::path> checked_sample_path(const Settings& settings, const std::string& user_id,
                                                  const std::string& path);

Result<std::optional<std::string>> read_preference(Database& db, const std::string& key);
Status write_preference(Database& db, const std::string& key, const std::string& value);

}  // namespace zorvs::backend
