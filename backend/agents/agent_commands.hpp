// The agent commands beyond the roster; register_zorv_commands adds them all.
#pragma once

#include <filesystem>
#include <string>

#include "core/registry.hpp"
#include "storage/session.hpp"

namespace zorvs::backend {

// update-zorv-avatar, save-image, get-trait-definitions, upload-avatar-to-ipfs.
void register_zorv_image_commands(CommandRegistry& registry);
// export-zorv, import-zorv.
void register_zorv_archive_commands(CommandRegistry& registry);
// A Zorv that went to another owner: its rows go as in a deletion, inside the
// caller's transaction; once that committed, its files and access tokens.
Status erase_handed_over_zorv(Database& db, const std::string& zorv_id);
void discard_zorv_leftovers(const Settings& settings, const Session& session, const std::string& zorv_id);

// A finished Zorv of an account opened without its key, for the commands that
// carry no password: the account's files and rows that are not secret.
// The account owning the Zorv, opened with its password or the running sign-in's proof.
Result<Session> open_zorv_owner(const Settings& settings, const Request& request, const std::string& user_id,
                                const std::string& zorv_id);

}  // namespace zorvs::backend
