// The agent configuration command, kept apart from the roster's.
#pragma once

#include "lib/commands.hpp"

namespace zorvs::agents {

void register_config_commands(lib::CommandRegistry& registry);

// The backend request update_zorv_config would send for this call, without sending it.
Result<lib::Forward::Request> build_update_zorv_config(const shell::Invoke& call);

}  // namespace zorvs::agents
