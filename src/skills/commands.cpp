#include "lib/domains.hpp"

namespace zorvs::skills {

void register_commands(lib::CommandRegistry&) {}

}  // namespace zorvs::skills
