/*
 * Builds the command registry and the set-up hooks by handing one empty object to each domain's
 * registration function in turn, then returns it by value. Each call starts afresh, and no state
 * is kept here between calls.
 */
#include "app_domains.hpp"

#include "accounts/entries.hpp"
#include "agents/entries.hpp"
#include "chat/entries.hpp"
#include "lib/local_commands.hpp"
#include "models/entries.hpp"
#include "models/ollama_autostart.hpp"
#include "relationships/entries.hpp"
#include "skills/entries.hpp"
#include "voice/entries.hpp"
#include "voice/dev_tts.hpp"
#include "wallet/entries.hpp"

namespace zorvs {

lib::CommandRegistry all_commands() {
    lib::CommandRegistry registry;
    lib::register_frame_commands(registry);
    lib::register_update_commands(registry);
    accounts::register_commands(registry);
    agents::register_commands(registry);
    chat::register_commands(registry);
    relationships::register_commands(registry);
    wallet::register_commands(registry);
    models::register_commands(registry);
    voice::register_commands(registry);
    skills::register_commands(registry);
    return registry;
}

lib::SetupHooks all_setup_hooks() {
    lib::SetupHooks hooks;
    // These calls keep the order the header promises, so new hooks belong where their work must
    // start.
    models::register_setup_hooks(hooks);
    voice::register_setup_hooks(hooks);
    return hooks;
}

}  // namespace zorvs
