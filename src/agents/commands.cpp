#include "lib/domains.hpp"

namespace zorvs::agents {

void register_commands(lib::CommandRegistry&) {}

}  // namespace zorvs::agents
