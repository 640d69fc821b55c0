#include "lib/domains.hpp"

namespace zorvs::voice {

void register_commands(lib::CommandRegistry&) {}

}  // namespace zorvs::voice
