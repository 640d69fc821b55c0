#include "lib/domains.hpp"

namespace zorvs::chat {

void register_commands(lib::CommandRegistry&) {}

}  // namespace zorvs::chat
