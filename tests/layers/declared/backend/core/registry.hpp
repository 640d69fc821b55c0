#pragma once
namespace zorvs::backend {
class CommandRegistry;
// Planted: core lists a domain's registration.
void register_account_commands(CommandRegistry& registry);
void register_core_commands(CommandRegistry& registry);
}  // namespace zorvs::backend
