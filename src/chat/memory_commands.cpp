// Every id here reaches the backend's storage, so each one passes the
// identifier rule, in every command, before anything is sent. Commands that
// read or change blocks or settings carry the master password whenever the
// page holds one.
#include "chat/memory_commands.hpp"

#include "bridge/guards.hpp"
#include "chat/records.hpp"

#include <map>

namespace zorvs::chat {
namespace {

using lib::Forward;
using nlohmann::json;
using shell::ArgKind;
using Request = Forward::Request;

std::string decimal(const json& number) { return number.dump(); }

// user id, "--zorv-id", Zorv id: the user's id is checked first, as in every other command.
Status zorv_flag_is_identifier(Request& request, const json&) {
    return bridge::validate_identifier(request.args.at(2), "zorv_id");
}

Forward ids_and_password(const char* backend_command) {
    return Forward(backend_command).id("userId", "user_id").id("zorvId", "zorv_id").secret("password");
}

Forward with_zorv_flag(const char* backend_command) {
    return Forward(backend_command)
        .id("userId", "user_id")
        .flag("zorvId", "--zorv-id")
        .secret("password")
        .arguments(zorv_flag_is_identifier);
}

// Optional keys decoded before any other, like every argument; null when absent.
Result<json> read_optional(const shell::Invoke& call, std::initializer_list<std::pair<const char*, ArgKind>> keys) {
    json values = json::array();
    for (const auto& [key, kind] : keys)
        values.push_back(TRY(shell::read_optional_argument(call, key, kind)).value_or(json()));
    return values;
}

Forward delete_session_block() {
    return Forward("delete-session-block")
        .id("userId", "user_id")
        .id("zorvId", "zorv_id")
        .integer("blockNumber", ArgKind::Integer32)
        .secret("password")
        .arguments(
            [](const shell::Invoke& call) {
                return read_optional(call, {{"timestamp", ArgKind::Integer64}});
            },
            [](Request& request, const json& read) -> Status {
                if (!read[0].is_null()) request.args.push_back(decimal(read[0]));
                return success();
            });
}

Forward get_zorv_blocks() {
    return ids_and_password("get-zorv-blocks")
        .arguments(
            [](const shell::Invoke& call) {
                return read_optional(call, {{"limit", ArgKind::Integer32}, {"offset", ArgKind::Integer32}});
            },
            [](Request& request, const json& read) -> Status {
                request.args.push_back(read[0].is_null() ? "100" : decimal(read[0]));
                request.args.push_back(read[1].is_null() ? "0" : decimal(read[1]));
                return success();
            });
}

Forward update_block_preferences() {
    static const struct {
        const char* key;
        const char* flag;
        ArgKind kind;
    } preferences[] = {
        {"individualAutoAnchor", "--individual-auto-anchor", ArgKind::Boolean},
        {"individualAnchorThreshold", "--individual-anchor-threshold", ArgKind::Integer32},
        {"groupAutoAnchor", "--group-auto-anchor", ArgKind::Boolean},
        {"groupAnchorThreshold", "--group-anchor-threshold", ArgKind::Integer32},
        {"autoSyncIpfsOnAnchor", "--auto-sync-ipfs-on-anchor", ArgKind::Boolean},
        {"autoSyncIpfsPeriodic", "--auto-sync-ipfs-periodic", ArgKind::Boolean},
        {"autoSyncIpfsInterval", "--auto-sync-ipfs-interval", ArgKind::Integer32},
    };
    return Forward("update-block-preferences")
        .id("userId", "user_id")
        .optional_secret("password", "password")
        .arguments(
            [](const shell::Invoke& call) -> Result<json> {
                json flags = json::array();
                for (const auto& preference : preferences) {
                    const auto value = TRY(shell::read_optional_argument(call, preference.key, preference.kind));
                    if (!value) continue;
                    flags.push_back(preference.flag);
                    flags.push_back(value->is_boolean() ? (value->get<bool>() ? "true" : "false") : decimal(*value));
                }
                return flags;
            },
            [](Request& request, const json& flags) -> Status {
                for (const json& flag : flags) request.args.push_back(flag.get<std::string>());
                return success();
            });
}

Forward get_debug_prompt() {
    // The Zorv's id alone names it; its owner, when the page gives one, lets the
    // backend open what is sealed.
    return Forward("get-debug-prompt")
        .id("zorvId", "zorv_id")
        .optional_flag("userId", "--user-id")
        .optional_secret("password", "password")
        .arguments([](Request& request, const json&) -> Status {
            if (request.args.size() > 2) return bridge::validate_identifier(request.args[2], "user_id");
            return success();
        });
}

// Tells every window once the backend reports the anchor done; the reply is returned as it came.
void announce_anchor(const shell::Invoke& call, const json& reply, const shell::AppHandlePtr& app) {
    if (!app || !reply.is_object()) return;
    const auto found = reply.find("success");
    if (found == reply.end() || !found->is_boolean() || !found->get<bool>()) return;
    const auto zorv_id = shell::read_argument(call, "zorvId", ArgKind::Text);
    if (!zorv_id) return;
    try {
        app->emit("anchor-complete", json{{"zorv_id", zorv_id.value()}});
    } catch (...) {
        // A window that cannot take the event does not undo the anchoring.
    }
}

const std::map<std::string, Forward, std::less<>>& entries() {
    static const std::map<std::string, Forward, std::less<>> table = {
        // The open session and anchoring.
        {"check_sessions", Forward("check-sessions")
                               .id("userId", "user_id")
                               .id("zorvId", "zorv_id")
                               .optional_secret("password", "password")},
        {"anchor_session", Forward("anchor-session")
                               .rate_limit("anchor_session")
                               .id("userId", "user_id")
                               .id("zorvId", "zorv_id")
                               .secret("password")
                               .after_reply(announce_anchor)},
        {"discard_session", ids_and_password("discard-session")},
        {"discard_last_block", ids_and_password("discard-last-block")},
        {"delete_session_block", delete_session_block()},
        {"recall_last_context", ids_and_password("recall-last-context")},
        {"sync_to_chain",
         with_zorv_flag("sync-to-chain").reply_as<SyncToChainResponse>("Failed to parse sync-to-chain response: ")},
        // Blocks and previews.
        {"get_zorv_blocks", get_zorv_blocks()},
        {"get_context_preview", with_zorv_flag("get-context-preview")},
        {"get_system_prompt_preview", with_zorv_flag("get-system-prompt-preview")},
        {"get_debug_prompt", get_debug_prompt()},
        // The user's memory settings.
        {"get_block_preferences",
         Forward("get-block-preferences")
             .id("userId", "user_id")
             .optional_secret("password", "password")
             .reply_as<BlockPreferencesResponse>("Failed to parse get-block-preferences response: ")},
        {"update_block_preferences", update_block_preferences().reply_as<BlockPreferencesResponse>(
                                         "Failed to parse update-block-preferences response: ")},
        {"get_memory_config",
         Forward("get-memory-config").id("userId", "user_id").optional_secret("password", "password")},
        {"update_memory_config", Forward("update-memory-config")
                                     .id("userId", "user_id")
                                     .text("configJson")
                                     .optional_secret("password", "password")},
        // Chain watchers: lines about a watched chain arrive on the user's requests.
        {"start_event_watcher_cmd", ids_and_password("watch-events")},
        {"stop_event_watcher_cmd", Forward("stop-watch-events").id("userId", "user_id").id("zorvId", "zorv_id")},
    };
    return table;
}

}  // namespace

Result<Request> build_memory_request(const shell::Invoke& call) {
    const auto found = entries().find(call.command);
    if (found == entries().end()) return fail("Command " + call.command + " is not a memory command");
    return found->second.build(call);
}

const std::vector<std::string_view>& memory_command_names() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> list;
        for (const auto& [name, forward] : entries()) list.push_back(name);
        return list;
    }();
    return names;
}

void register_memory_commands(lib::CommandRegistry& registry) {
    for (const auto& [name, forward] : entries()) {
        // Sign-out stops the old user's watchers after the session has ended;
        // a stop changes no account's data, so it may name any user. No memory
        // command lets a password open another account here.
        const lib::UserBinding binding{name == "stop_event_watcher_cmd", {}};
        registry.add(name, forward.handler(), binding);
    }
}

}  // namespace zorvs::chat
