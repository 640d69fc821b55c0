#include "lib/domains.hpp"

namespace zorvs::accounts {

void register_commands(lib::CommandRegistry&) {}

}  // namespace zorvs::accounts
