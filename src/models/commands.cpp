#include "lib/domains.hpp"

namespace zorvs::models {

void register_commands(lib::CommandRegistry&) {}

}  // namespace zorvs::models
