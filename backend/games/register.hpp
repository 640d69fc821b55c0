// The games domain's commands, as the entry point adds them to the registry.
#pragma once

namespace zorvs::backend {

class CommandRegistry;

void register_game_commands(CommandRegistry& registry);

}  // namespace zorvs::backend
