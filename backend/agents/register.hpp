// The agents domain's commands, as the entry point adds them to the registry.
#pragma once

namespace zorvs::backend {

class CommandRegistry;

void register_zorv_commands(CommandRegistry& registry);
void register_owner_info_commands(CommandRegistry& registry);
void register_zorv_config_commands(CommandRegistry& registry);

}  // namespace zorvs::backend
