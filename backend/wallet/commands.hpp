// The wallet's command groups, registered by register_wallet_commands.
#pragma once

#include "core/registry.hpp"

namespace zorvs::backend::wallet {

// save-owner-key, import-seed-phrase, delete-owner-key, update-whitelist, get-wallet-security.
void register_owner_key_commands(CommandRegistry& registry);
// authenticate-nft, get-auth-status, scan-wallet, resolve-public-key, import-from-wallet.
void register_token_commands_of_wallet(CommandRegistry& registry);

}  // namespace zorvs::backend::wallet
