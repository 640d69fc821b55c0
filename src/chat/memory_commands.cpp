// Every id here reaches the backend's storage, so each one passes the
// identifier rule, in every command, before anything is sent. Commands that
// read or change blocks or settings carry the master password whenever the
// page holds one.
#include "chat/memory_commands.hpp"

#include "bridge/guards.hpp"
#include "chat/records.hpp"

#include <functional>
#include <map>

namespace zorvs::chat {
namespace {

using lib::Forward;
using shell::ArgKind;
using Request = Forward::Request;
using Builder = std::function<Result<Request>(const shell::Invoke&)>;

std::string decimal(const nlohmann::json& number) { return number.dump(); }

// user id, "--zorv-id", Zorv id: the user's id is checked first, as in every other command.
Result<Request> with_zorv_flag(const Forward& forward, const shell::Invoke& call) {
    Request request = TRY(forward.build(call));
    TRY(bridge::validate_identifier(request.args.at(2), "zorv_id"));
    return request;
}

Forward ids_and_password(const char* backend_command) {
    return Forward(backend_command).id("userId", "user_id").id("zorvId", "zorv_id").secret("password");
}

Result<Request> build_delete_session_block(const shell::Invoke& call) {
    static const Forward forward = Forward("delete-session-block")
                                       .id("userId", "user_id")
                                       .id("zorvId", "zorv_id")
                                       .integer("blockNumber", ArgKind::Integer32)
                                       .secret("password");
    // Decoded before any check, like every other argument.
    const auto timestamp = TRY(shell::read_optional_argument(call, "timestamp", ArgKind::Integer64));
    Request request = TRY(forward.build(call));
    if (timestamp) request.args.push_back(decimal(*timestamp));
    return request;
}

Result<Request> build_get_zorv_blocks(const shell::Invoke& call) {
    static const Forward forward = ids_and_password("get-zorv-blocks");
    const auto limit = TRY(shell::read_optional_argument(call, "limit", ArgKind::Integer32));
    const auto offset = TRY(shell::read_optional_argument(call, "offset", ArgKind::Integer32));
    Request request = TRY(forward.build(call));
    request.args.push_back(limit ? decimal(*limit) : "100");
    request.args.push_back(offset ? decimal(*offset) : "0");
    return request;
}

Result<Request> build_update_block_preferences(const shell::Invoke& call) {
    static const Forward forward =
        Forward("update-block-preferences").id("userId", "user_id").optional_secret("password", "password");
    const struct {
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
    std::vector<std::string> flags;
    for (const auto& preference : preferences) {
        const auto value = TRY(shell::read_optional_argument(call, preference.key, preference.kind));
        if (!value) continue;
        flags.push_back(preference.flag);
        flags.push_back(value->is_boolean() ? (value->get<bool>() ? "true" : "false") : decimal(*value));
    }
    Request request = TRY(forward.build(call));
    request.args.insert(request.args.end(), flags.begin(), flags.end());
    return request;
}

Result<Request> build_get_debug_prompt(const shell::Invoke& call) {
    // The Zorv's id alone names it; its owner, when the page gives one, lets the
    // backend open what is sealed.
    static const Forward forward = Forward("get-debug-prompt")
                                       .id("zorvId", "zorv_id")
                                       .optional_flag("userId", "--user-id")
                                       .optional_secret("password", "password");
    Request request = TRY(forward.build(call));
    if (request.args.size() > 2) TRY(bridge::validate_identifier(request.args[2], "user_id"));
    return request;
}

template <class Record>
lib::ReplyMapper record_reply(std::string prefix) {
    return [prefix = std::move(prefix)](const nlohmann::json& value) { return bridge::reply_as<Record>(value, prefix); };
}

struct Entry {
    Builder build;
    lib::ReplyMapper mapper;  // none: the backend's JSON unchanged
};

Builder from(Forward forward) {
    return [forward = std::move(forward)](const shell::Invoke& call) { return forward.build(call); };
}
Builder from_with_zorv_flag(Forward forward) {
    return [forward = std::move(forward)](const shell::Invoke& call) { return with_zorv_flag(forward, call); };
}

const std::map<std::string, Entry, std::less<>>& entries() {
    static const std::map<std::string, Entry, std::less<>> table = {
        // The open session and anchoring.
        {"check_sessions",
         {from(Forward("check-sessions").id("userId", "user_id").id("zorvId", "zorv_id").optional_secret("password",
                                                                                                        "password")),
          {}}},
        {"anchor_session",
         {from(Forward("anchor-session")
                   .rate_limit("anchor_session")
                   .id("userId", "user_id")
                   .id("zorvId", "zorv_id")
                   .secret("password")),
          {}}},
        {"discard_session", {from(ids_and_password("discard-session")), {}}},
        {"discard_last_block", {from(ids_and_password("discard-last-block")), {}}},
        {"delete_session_block", {build_delete_session_block, {}}},
        {"recall_last_context", {from(ids_and_password("recall-last-context")), {}}},
        {"sync_to_chain",
         {from_with_zorv_flag(
              Forward("sync-to-chain").id("userId", "user_id").flag("zorvId", "--zorv-id").secret("password")),
          record_reply<SyncToChainResponse>("Failed to parse sync-to-chain response: ")}},
        // Blocks and previews.
        {"get_zorv_blocks", {build_get_zorv_blocks, {}}},
        {"get_context_preview",
         {from_with_zorv_flag(
              Forward("get-context-preview").id("userId", "user_id").flag("zorvId", "--zorv-id").secret("password")),
          {}}},
        {"get_system_prompt_preview",
         {from_with_zorv_flag(Forward("get-system-prompt-preview")
                                  .id("userId", "user_id")
                                  .flag("zorvId", "--zorv-id")
                                  .secret("password")),
          {}}},
        {"get_debug_prompt", {build_get_debug_prompt, {}}},
        // The user's memory settings.
        {"get_block_preferences",
         {from(Forward("get-block-preferences").id("userId", "user_id").optional_secret("password", "password")),
          record_reply<BlockPreferencesResponse>("Failed to parse get-block-preferences response: ")}},
        {"update_block_preferences",
         {build_update_block_preferences,
          record_reply<BlockPreferencesResponse>("Failed to parse update-block-preferences response: ")}},
        {"get_memory_config",
         {from(Forward("get-memory-config").id("userId", "user_id").optional_secret("password", "password")), {}}},
        {"update_memory_config",
         {from(Forward("update-memory-config")
                   .id("userId", "user_id")
                   .text("configJson")
                   .optional_secret("password", "password")),
          {}}},
        // Chain watchers: lines about a watched chain arrive on the user's requests.
        {"start_event_watcher_cmd", {from(ids_and_password("watch-events")), {}}},
        {"stop_event_watcher_cmd",
         {from(Forward("stop-watch-events").id("userId", "user_id").id("zorvId", "zorv_id")), {}}},
    };
    return table;
}

// Tells every window once the backend reports the anchor done; the reply is returned as it came.
void announce_anchor(const nlohmann::json& reply, const std::string& zorv_id, const shell::AppHandlePtr& app) {
    if (!app || !reply.is_object()) return;
    const auto found = reply.find("success");
    if (found == reply.end() || !found->is_boolean() || !found->get<bool>()) return;
    try {
        app->emit("anchor-complete", nlohmann::json{{"zorv_id", zorv_id}});
    } catch (...) {
        // A window that cannot take the event does not undo the anchoring.
    }
}

lib::CommandHandler handler_for(const std::string& name, const Entry& entry) {
    return [name, entry](shell::Invoke& call, const shell::AppHandlePtr& app) {
        auto request = entry.build(call);
        if (!request) return call.resolver.reject(request.error());
        const std::string zorv_id = name == "anchor_session" ? request.value().args.at(1) : std::string();
        const auto reply = lib::call_backend(std::move(request).value(), app);
        if (!reply) return call.resolver.reject(reply.error());
        if (name == "anchor_session") announce_anchor(reply.value(), zorv_id, app);
        if (!entry.mapper) return call.resolver.resolve(reply.value());
        call.resolver.answer_text(entry.mapper(reply.value()));
    };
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
        for (const auto& [name, entry] : entries()) list.push_back(name);
        return list;
    }();
    return names;
}

void register_memory_commands(lib::CommandRegistry& registry) {
    for (const auto& [name, entry] : entries()) {
        // Sign-out stops the old user's watchers after the session has ended;
        // a stop changes no account's data, so it may name any user.
        const lib::UserBinding binding{name == "stop_event_watcher_cmd", {}};
        registry.add(name, handler_for(name, entry), binding);
    }
}

}  // namespace zorvs::chat
