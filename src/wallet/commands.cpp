#include "lib/domains.hpp"

namespace zorvs::wallet {

void register_commands(lib::CommandRegistry&) {}

}  // namespace zorvs::wallet
