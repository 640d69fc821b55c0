// Each subsystem adds its commands to the registry; the dispatcher's table
// decides which names exist.
#pragma once

#include "lib/commands.hpp"

namespace zorvs::lib {
// Declares the registration functions by which each domain adds its commands to one shared
// registry; namespaces let the domains reuse the name register_commands. They must run before a
// Dispatcher is built from that registry, because its constructor copies the entries and does not
// see later additions.
void register_frame_commands(CommandRegistry& registry);
void register_update_commands(CommandRegistry& registry);
}
namespace zorvs::accounts {
void register_commands(lib::CommandRegistry& registry);
}
namespace zorvs::agents {
void register_commands(lib::CommandRegistry& registry);
}
namespace zorvs::chat {
void register_commands(lib::CommandRegistry& registry);
}
namespace zorvs::relationships {
void register_commands(lib::CommandRegistry& registry);
}
namespace zorvs::wallet {
void register_commands(lib::CommandRegistry& registry);
}
namespace zorvs::models {
void register_commands(lib::CommandRegistry& registry);
}
namespace zorvs::voice {
void register_commands(lib::CommandRegistry& registry);
}
namespace zorvs::skills {
void register_commands(lib::CommandRegistry& registry);
}
