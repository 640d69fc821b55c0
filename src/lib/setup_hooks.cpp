#include "lib/setup_hooks.hpp"

// The domains that contribute start-up work, in their order.
namespace zorvs::models {
void register_setup_hooks(lib::SetupHooks& hooks);
}
namespace zorvs::voice {
void register_setup_hooks(lib::SetupHooks& hooks);
}

namespace zorvs::lib {

SetupHooks domain_setup_hooks() {
    SetupHooks hooks;
    models::register_setup_hooks(hooks);
    voice::register_setup_hooks(hooks);
    return hooks;
}

}  // namespace zorvs::lib
