// The accounts domain's entries in the dispatcher's table, as the entry point adds them.
#pragma once

#include "lib/commands.hpp"

namespace zorvs::accounts {

void register_commands(lib::CommandRegistry& registry);

}  // namespace zorvs::accounts
