// What the program is made of: every domain's entries in the dispatcher's
// table and its start-up work. The entry point composes them here, the only
// place that names every domain; the layers below only offer the registries.
#pragma once

#include "lib/commands.hpp"
#include "lib/setup_hooks.hpp"

namespace zorvs {

lib::CommandRegistry all_commands();
// In the start-up order: the model server before the development speech server.
lib::SetupHooks all_setup_hooks();

}  // namespace zorvs
