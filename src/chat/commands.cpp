// The conversation subsystem's commands: messages, and the memory chain they fill.
#include "chat/memory_commands.hpp"
#include "chat/entries.hpp"

namespace zorvs::chat {

void register_message_commands(lib::CommandRegistry& registry);  // message_commands.cpp
void register_group_commands(lib::CommandRegistry& registry);    // group_commands.cpp

void register_commands(lib::CommandRegistry& registry) {
    register_memory_commands(registry);
    register_message_commands(registry);
    register_group_commands(registry);
}

}  // namespace zorvs::chat
