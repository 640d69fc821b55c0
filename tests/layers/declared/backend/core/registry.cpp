/*
 * Core's registration only passes the registry on to the accounts one.
 */
#include "core/registry.hpp"
namespace zorvs::backend {
void register_core_commands(CommandRegistry& registry) { register_account_commands(registry); }
}  // namespace zorvs::backend
