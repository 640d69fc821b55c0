// The voice area's command groups, each registered from its own file.
#pragma once

namespace zorvs::backend {

class CommandRegistry;

void register_voice_library_commands(CommandRegistry& registry);
void register_voice_sample_commands(CommandRegistry& registry);
void register_voice_engine_commands(CommandRegistry& registry);

}  // namespace zorvs::backend
