/*
 * Fills the given registry with the model commands by passing it to four group functions in turn.
 */
#include "models/register.hpp"
#include "models/commands.hpp"

namespace zorvs::backend {

void register_model_commands(CommandRegistry& registry) {
    register_model_state_commands(registry);
    register_decision_commands(registry);
    register_catalogue_commands(registry);
    register_gpu_commands(registry);
}

}  // namespace zorvs::backend
