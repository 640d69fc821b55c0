// The accounts domain's commands, as the entry point adds them to the registry.
#pragma once

namespace zorvs::backend {

class CommandRegistry;

void register_account_commands(CommandRegistry& registry);
void register_tutorial_commands(CommandRegistry& registry);
void register_token_commands(CommandRegistry& registry);

}  // namespace zorvs::backend
