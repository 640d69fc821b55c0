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
// transfer-zorv, prepare-transfer-wc, finalize-transfer-wc.
void register_zorv_transfer_commands(CommandRegistry& registry);

// A finished Zorv of an account opened without its key, for the commands that
// carry no password: the account's files and rows that are not secret.
Result<Session> open_zorv_owner(const Settings& settings, const std::string& user_id, const std::string& zorv_id);

}  // namespace zorvs::backend
