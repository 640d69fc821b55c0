/*
 * Joins the domains in two separate steps. One passes a single registry through each domain's
 * register function and returns it filled; the other installs the hooks by which one domain uses
 * another's work. Neither step calls the other, so the entry point has to run both.
 */
#include "backend_domains.hpp"

#include "accounts/register.hpp"
#include "agents/register.hpp"
#include "backups/register.hpp"
#include "chat/conversation.hpp"
#include "chat/register.hpp"
#include "games/register.hpp"
#include "keys/register.hpp"
#include "memory/preview.hpp"
#include "memory/register.hpp"
#include "models/register.hpp"
#include "p2p/register.hpp"
#include "relationships/register.hpp"
#include "skills/register.hpp"
#include "voice/register.hpp"
#include "wallet/register.hpp"

namespace zorvs::backend {

CommandRegistry build_command_registry() {
    CommandRegistry registry;
    register_account_commands(registry);
    register_owner_info_commands(registry);
    register_tutorial_commands(registry);
    register_token_commands(registry);
    register_zorv_commands(registry);
    register_api_key_commands(registry);
    register_zorv_config_commands(registry);
    register_model_commands(registry);
    register_chat_message_commands(registry);
    register_group_commands(registry);
    register_memory_commands(registry);
    register_voice_commands(registry);
    register_backup_commands(registry);
    register_relationship_commands(registry);
    register_skill_commands(registry);
    register_game_commands(registry);
    register_wallet_commands(registry);
    register_p2p_commands(registry);
    return registry;
}

void connect_domains() {
    chat::install_memory_hooks();
    // The result is dropped on purpose of the cast, so a failed warm-up is not reported to the
    // sign-in. The lambda captures nothing and can therefore be kept after this function returns.
    set_sign_in_warm_up([](Session& session) { (void)warm_memory(session); });
}

}  // namespace zorvs::backend
