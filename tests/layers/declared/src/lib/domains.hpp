// Planted: the dispatcher's layer declares a domain's registration.
#pragma once
namespace zorvs::voice {
void register_commands(CommandRegistry& registry);
}
namespace zorvs {
namespace chat {
void register_commands(CommandRegistry& registry);
}  // namespace chat
}  // namespace zorvs
