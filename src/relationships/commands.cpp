#include "lib/domains.hpp"

namespace zorvs::relationships {

void register_commands(lib::CommandRegistry&) {}

}  // namespace zorvs::relationships
