// The chat domain's commands, as the entry point adds them to the registry.
#pragma once

namespace zorvs::backend {

class CommandRegistry;

void register_chat_message_commands(CommandRegistry& registry);
void register_group_commands(CommandRegistry& registry);

}  // namespace zorvs::backend
