// The models domain's command groups, gathered by register_model_commands.
#pragma once

namespace zorvs::backend {

class CommandRegistry;

void register_model_state_commands(CommandRegistry& registry);
void register_decision_commands(CommandRegistry& registry);
void register_catalogue_commands(CommandRegistry& registry);
void register_gpu_commands(CommandRegistry& registry);

}  // namespace zorvs::backend
