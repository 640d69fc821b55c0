// The accounts domain's commands, as the entry point adds them to the registry.
#pragma once

#include <functional>

namespace zorvs::backend {

class CommandRegistry;
struct Session;

// Work a domain above this one does for a signed-in account once the sign-in
// is answered (building what its first requests would otherwise wait for).
// Set once at start-up, before any request is served.
void set_sign_in_warm_up(std::function<void(Session& session)> warm_up);

void register_account_commands(CommandRegistry& registry);
void register_tutorial_commands(CommandRegistry& registry);
void register_token_commands(CommandRegistry& registry);

}  // namespace zorvs::backend
