#include "lib/domains.hpp"

namespace zorvs::lib {

void register_update_commands(CommandRegistry&) {}

}  // namespace zorvs::lib
