// Handing a minted Zorv to another owner: its token moves to the recipient's
// address and its data goes to them sealed to their key (wallet/handover.hpp).
#pragma once

#include "core/registry.hpp"

namespace zorvs::backend::wallet {

// transfer-zorv, prepare-transfer-wc, finalize-transfer-wc.
void register_transfer_commands_of_wallet(CommandRegistry& registry);

}  // namespace zorvs::backend::wallet
