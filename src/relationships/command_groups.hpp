// The relationship domain's commands are registered in groups, one per file.
#pragma once

#include "lib/commands.hpp"

namespace zorvs::relationships {

// Peer sessions, peer conversation turns and the hub signer.
void register_p2p_commands(lib::CommandRegistry& registry);

}  // namespace zorvs::relationships
