/*
 * Defines the accounts registration that core calls, with an empty body.
 */
#include "core/registry.hpp"
namespace zorvs::backend {
void register_account_commands(CommandRegistry& registry) {}
}  // namespace zorvs::backend
