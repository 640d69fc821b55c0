// The wallet domain's entries in the dispatcher's table, as the entry point adds them.
#pragma once

#include "lib/commands.hpp"

namespace zorvs::wallet {

void register_commands(lib::CommandRegistry& registry);

}  // namespace zorvs::wallet
