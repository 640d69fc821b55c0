// The skills domain's entries in the dispatcher's table, as the entry point adds them.
#pragma once

#include "lib/commands.hpp"

namespace zorvs::skills {

void register_commands(lib::CommandRegistry& registry);

}  // namespace zorvs::skills
