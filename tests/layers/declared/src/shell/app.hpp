/*
 * Declares a registration in the shell's namespace, where chat is merely an alias for the shell
 * itself.
 */
#pragma once
namespace zorvs::shell {
namespace chat = zorvs::shell;
void register_asset_protocol(Context* context);
}
