// The agent commands beyond the roster, one registration function per file.
#pragma once

#include "lib/commands.hpp"

namespace zorvs::agents {

// update_zorv_avatar, save_cropped_avatar, save_image, upload_avatar_to_ipfs, get_trait_definitions.
void register_avatar_commands(lib::CommandRegistry& registry);
// transfer_zorv, prepare_transfer_wc, finalize_transfer_wc.
void register_transfer_commands(lib::CommandRegistry& registry);
// export_zorv, import_zorv.
void register_export_commands(lib::CommandRegistry& registry);
// export_account_backup, export_account_backup_ipfs, sync_zorv_to_ipfs_backup,
// import_account_backup, import_account_backup_ipfs, list_account_backups_pinata.
void register_backup_commands(lib::CommandRegistry& registry);

}  // namespace zorvs::agents
