// Each area adds its commands to the registry here.
#pragma once

namespace zorvs::backend {

// Declares the entry points through which the command table is filled: one free function per area,
// each taking the same registry by reference and returning nothing. The registry is only
// forward-declared, so code that calls these or defines them needs core/registry.hpp for the full
// type. Names share one table across areas, and CommandRegistry::add throws std::logic_error when
// a name is added a second time.
class CommandRegistry;

void register_account_commands(CommandRegistry& registry);
void register_owner_info_commands(CommandRegistry& registry);
void register_tutorial_commands(CommandRegistry& registry);
void register_token_commands(CommandRegistry& registry);
void register_zorv_commands(CommandRegistry& registry);
void register_api_key_commands(CommandRegistry& registry);
void register_session_commands(CommandRegistry& registry);
void register_zorv_config_commands(CommandRegistry& registry);
void register_model_commands(CommandRegistry& registry);
void register_chat_message_commands(CommandRegistry& registry);
void register_group_commands(CommandRegistry& registry);
void register_memory_commands(CommandRegistry& registry);
void register_voice_commands(CommandRegistry& registry);
void register_backup_commands(CommandRegistry& registry);
void register_relationship_commands(CommandRegistry& registry);
void register_skill_commands(CommandRegistry& registry);
void register_game_commands(CommandRegistry& registry);
void register_wallet_commands(CommandRegistry& registry);
void register_p2p_commands(CommandRegistry& registry);

}  // namespace zorvs::backend
