// The memory chain's commands: the open session, anchoring, block and preview
// reads, the user's memory settings and the chain watchers.
#include <limits>
#include <memory>
#include <optional>

#include "agents/agent_commands.hpp"
#include "agents/archive.hpp"
#include "agents/zorv_store.hpp"
#include "core/args.hpp"
#include "memory/register.hpp"
#include "core/registry.hpp"
#include "memory/chain_store.hpp"
#include "memory/chain_sync.hpp"
#include "memory/preview.hpp"
#include "memory/settings.hpp"
#include "memory/watcher.hpp"
#include "storage/files.hpp"
#include "storage/json_text.hpp"
#include "storage/schema.hpp"

namespace zorvs::backend {

namespace {

// The whole text must be one base-10 number: "12x" stops after 2 of 3 characters and is refused.
// Leading spaces and a sign are accepted, because std::stoll accepts them.
Result<std::int64_t> parse_integer(const std::string& text, const std::string& what) {
    if (text.empty()) return fail(what + " must be a whole number");
    std::size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(text, &used, 10);
    } catch (...) {
        // stoll throws both for text that is no number and for values beyond 64 bits; the two give
        // the same message.
        return fail(what + " must be a whole number");
    }
    if (used != text.size()) return fail(what + " must be a whole number");
    return static_cast<std::int64_t>(value);
}

// Parses at 64 bits first, so that 3000000000 is reported as out of range instead of being
// narrowed to another value.
Result<std::int32_t> parse_int32(const std::string& text, const std::string& what) {
    const std::int64_t value = TRY(parse_integer(text, what));
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return fail(what + " is out of range");
    return static_cast<std::int32_t>(value);
}

// Keeps two failures apart: a database error is passed on as it is, while a clean lookup that
// finds nothing becomes kZorvNotFound.
Status require_zorv(Database& db, const std::string& zorv_id) {
    if (!TRY(zorv_exists(db, zorv_id))) return fail(kZorvNotFound);
    return success();
}

// The usual way into an account for commands that change it or need its sealed content. The
// password travels as the pointer the request returned, with no check here.
Result<Session> unlock(const Context& context, const Request& request, const std::string& user_id) {
    return unlock_account(context.settings, user_id, request.secret("password"));
}

// Reads work without the right password too: what is sealed then stays sealed.
struct Reading {
    // Opened with the password or locked, as the flag below tells.
    Session session;
    // Handed to BlockReader and reported to the caller as "decrypted"; it must match the way the
    // session was opened.
    bool unlocked = false;
};
// Falls back to a locked session for one failure alone, recognised by comparing the error text
// with kInvalidPassword. Rewording or wrapping that message on its way here would turn the
// fallback into a plain error.
Result<Reading> open_for_reading(const Context& context, const Request& request, const std::string& user_id) {
    auto unlocked = unlock(context, request, user_id);
    if (unlocked) return Reading{std::move(unlocked).value(), true};
    if (unlocked.error() != kInvalidPassword) return fail(unlocked.error());
    Session locked = TRY(open_locked_account(context.settings, user_id));
    // The reads that follow expect the tables to exist, so the schema is ensured before the locked
    // session is handed out.
    TRY(ensure_schema(*locked.db));
    return Reading{std::move(locked), false};
}

// ---- the open session ---------------------------------------------------------------

// The exit flow may ask before it holds the password; given one, it must be right.
Result<json> check_sessions(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 2));
    const std::string& zorv_id = args.positional(1);
    std::unique_ptr<Database> db;
    // Tests for presence, not content: an empty password that was sent still goes through unlock
    // and is not treated as absent.
    if (request.secret("password") != nullptr) {
        Session session = TRY(unlock(context, request, args.positional(0)));
        // The database is moved out because it must outlive the session, which ends with this
        // branch.
        db = std::move(session.db);
    } else {
        // Existence and block count are asked of the database directly, so no unlocked session is
        // needed for them.
        db = TRY(open_account_database(context.settings, args.positional(0)));
    }
    TRY(require_zorv(*db, zorv_id));
    const std::int64_t count = TRY(session_length(*db, zorv_id));
    return json{{"has_session", count > 0}, {"zorv_id", zorv_id}, {"block_count", count}};
}

// Anchors the open session of one Zorv. The account is unlocked before InFlight is made, since the
// user id comes from the session, and InFlight stays in scope until the work has returned. The
// discard and delete commands below keep the same order.
Result<json> anchor_session_command(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 2));
    Session session = TRY(unlock(context, request, args.positional(0)));
    InFlight running(session.user_id, request);
    return anchor_session(session, args.positional(1), &request);
}

// Takes the user id, then the Zorv id, and hands the request along by pointer, which therefore has
// to stay alive for the whole call.
Result<json> discard_session_command(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 2));
    Session session = TRY(unlock(context, request, args.positional(0)));
    InFlight running(session.user_id, request);
    return discard_session(session, args.positional(1), &request);
}

// Same arguments and order of steps as discarding the session, but for its last block alone.
Result<json> discard_last_block_command(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 2));
    Session session = TRY(unlock(context, request, args.positional(0)));
    InFlight running(session.user_id, request);
    return discard_last_block(session, args.positional(1), &request);
}

// Takes three arguments and an optional fourth, the timestamp. The numbers are parsed before the
// account is unlocked, so a malformed one fails without opening anything.
Result<json> delete_session_block_command(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 3, {}, 1));
    const std::int64_t number = TRY(parse_integer(args.positional(2), "Block number"));
    std::optional<std::int64_t> timestamp;
    // An empty fourth argument counts as not given and leaves the timestamp unset, which is
    // different from passing 0.
    if (args.positional_count() > 3 && !args.positional(3).empty())
        timestamp = TRY(parse_integer(args.positional(3), "Timestamp"));
    Session session = TRY(unlock(context, request, args.positional(0)));
    InFlight running(session.user_id, request);
    return delete_session_block(session, args.positional(1), number, timestamp, &request);
}

// The newest message or summary, for a chat that starts empty.
Result<json> recall_last_context(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 2));
    const std::string& zorv_id = args.positional(1);
    Session session = TRY(unlock(context, request, args.positional(0)));
    // The search covers what a limit of 50 returns; if nothing there has usable text, the answer
    // is that there is nothing to recall.
    auto listed = TRY(list_blocks(BlockReader{session, true}, zorv_id, 50, 0));
    // Session blocks are tried before permanent ones and the first usable block ends the search,
    // so the result depends on the order in which list_blocks returns each list.
    for (const char* list : {"session_blocks", "permanent_blocks"}) {
        for (const json& block : listed[list]) {
            const std::string type = block["block_type"];
            if (type != "MESSAGE" && type != "SUMMARY") continue;
            const json& content = block["content"];
            // Content that still carries a ciphertext field is sealed and has no text to show, so
            // the search moves on to the next block.
            if (!content.is_object() || content.contains("ciphertext")) continue;
            std::string text;
            if (type == "SUMMARY") {
                // The keys are in order of preference and the first non-empty string wins: an
                // empty summary_text with "Hi" under summary gives "Hi".
                for (const char* key : {"summary_text", "summary", "content"})
                    if (text.empty() && content.contains(key) && content[key].is_string()) text = content[key];
            } else {
                // The answer is preferred to the question: user_message is used only when the
                // three keys before it give no text.
                for (const char* key : {"response", "zorv_response", "message_body", "user_message", "message"})
                    if (text.empty() && content.contains(key) && content[key].is_string()) text = content[key];
            }
            // A block without text is passed over, so an older one can still answer.
            if (text.empty()) continue;
            return json{{"success", true},
                        {"content", text},
                        {"block_type", type},
                        {"block_number", block["block_number"]},
                        {"timestamp", block["timestamp"]}};
        }
    }
    // Finding nothing is a normal reply with success false, not a failed command, and it carries
    // no block fields.
    return json{{"success", false}, {"content", ""}, {"error", "No earlier message or summary to recall"}};
}

// The chain's off-site copy: sealed to the Zorv and pinned through Pinata.
Result<json> sync_to_chain(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 1));
    const auto zorv_id = args.flag("--zorv-id");
    if (!zorv_id) return fail("Missing --zorv-id");
    // Sealing reads the blocks' content and the identity secret key, so a locked session would not
    // do.
    Session session = TRY(unlock(context, request, args.positional(0)));
    return sync_chain_to_ipfs(context.settings, session, *zorv_id);
}

// ---- blocks and previews -------------------------------------------------------------

Result<json> get_zorv_blocks(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 2, {}, 2));
    // Empty means the default, so a caller can leave the limit blank and still set an offset: ""
    // and "20" give 100 and 20. Negative numbers pass through unchanged.
    const std::int64_t limit = args.positional(2).empty() ? 100 : TRY(parse_integer(args.positional(2), "Limit"));
    const std::int64_t offset = args.positional(3).empty() ? 0 : TRY(parse_integer(args.positional(3), "Offset"));
    // A wrong password does not end the command; the blocks are then listed through a locked
    // reader.
    Reading reading = TRY(open_for_reading(context, request, args.positional(0)));
    InFlight running(reading.session.user_id, request);
    auto listed = list_blocks(BlockReader{reading.session, reading.unlocked}, args.positional(1), limit, offset);
    // A failed listing keeps the shape of a good reply with two empty arrays, while bad arguments
    // and an account that will not open fail the command itself.
    if (!listed)
        return json{{"success", false},
                    {"session_blocks", json::array()},
                    {"permanent_blocks", json::array()},
                    {"error", listed.error()}};
    json reply = std::move(listed).value();
    // Tells the caller whether the blocks were read with the right password or through a locked
    // session.
    reply["decrypted"] = reading.unlocked;
    return reply;
}

// Builds the preview first and then hands the session to check_start_after_reply, which needs it
// beyond this function; hence the shared pointer. The id comes as a flag, not a position.
Result<json> get_context_preview(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 1));
    const auto zorv_id = args.flag("--zorv-id");
    if (!zorv_id) return fail("Missing --zorv-id");
    auto session = std::make_shared<Session>(TRY(unlock(context, request, args.positional(0))));
    InFlight running(session->user_id, request);
    auto preview = build_context_preview(*session, *zorv_id);
    // Leaves before the follow-up check, so that check is requested only after a preview that
    // worked.
    if (!preview) return json{{"success", false}, {"error", preview.error()}};
    // The session is moved away here; anything that needs it must come before this line.
    check_start_after_reply(request, std::move(session), *zorv_id);
    return preview;
}

// Follows the same path as the context preview, with the system prompt as the result: unlock,
// build, and on success pass the session on.
Result<json> get_system_prompt_preview(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 1));
    const auto zorv_id = args.flag("--zorv-id");
    if (!zorv_id) return fail("Missing --zorv-id");
    auto session = std::make_shared<Session>(TRY(unlock(context, request, args.positional(0))));
    auto prompt = build_system_prompt(*session, *zorv_id);
    if (!prompt) return json{{"success", false}, {"error", prompt.error()}};
    check_start_after_reply(request, std::move(session), *zorv_id);
    return prompt;
}

// Names the Zorv alone. With its owner and the master password it gives the
// whole prompt; without them only what is not sealed: the blocks' places,
// types and times and the chain's hashes and signatures.
Result<json> get_debug_prompt(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 1));
    const std::string& zorv_id = args.positional(0);
    const auto user_id = args.flag("--user-id");
    const SecretString* password = request.secret("password");
    // A user id and a non-empty password are both needed for the full prompt. An empty password
    // takes the sealed path, but a wrong one fails in unlock and does not fall back.
    if (user_id && password != nullptr && !password->empty()) {
        Session session = TRY(unlock(context, request, *user_id));
        json prompt = TRY(build_system_prompt(session, zorv_id));
        json listed = TRY(list_blocks(BlockReader{session, true}, zorv_id, 20, 0));
        // Adds the blocks under the names the sealed reply uses too, so a reader can handle both
        // replies alike and look at "sealed" to tell them apart.
        prompt["session_blocks"] = listed["session_blocks"];
        prompt["recent_blocks"] = listed["permanent_blocks"];
        // Here a failed chain check fails the command; in the sealed reply it becomes a null
        // "chain".
        prompt["chain"] = TRY(verify_chain(session, zorv_id));
        prompt["sealed"] = false;
        return prompt;
    }
    std::optional<Session> owner;
    if (user_id) {
        // With a named user the reason for a failure reaches the caller; in the search below it is
        // dropped.
        owner = TRY(open_zorv_owner(context.settings, request, *user_id, zorv_id));
    } else {
        // Only the account signed in here opens without its password, so the
        // Zorv is looked for there alone, never in another account.
        TRY(check_identifier(zorv_id, "zorv_id"));
        // An account that does not open or does not hold the Zorv is skipped without an error, and
        // the first that opens ends the search.
        for (const std::string& account : account_ids(context.settings)) {
            auto opened = open_zorv_owner(context.settings, request, account, zorv_id);
            if (opened) {
                owner = std::move(opened).value();
                break;
            }
        }
        if (!owner) return fail(kZorvNotFound);
    }
    // The reader is told the session is locked, so the blocks are listed without opening their
    // content.
    json listed = TRY(list_blocks(BlockReader{*owner, false}, zorv_id, 20, 0));
    auto chain = verify_chain(*owner, zorv_id);
    return json{{"success", true},
                {"zorv_id", zorv_id},
                {"sealed", true},
                {"system_prompt", nullptr},
                {"sections", nullptr},
                {"message", "The prompt's text needs the owner's user id and master password"},
                {"session_blocks", listed["session_blocks"]},
                {"recent_blocks", listed["permanent_blocks"]},
                {"chain", chain ? chain.value() : json(nullptr)}};
}

// ---- user-wide settings ----------------------------------------------------------------

// The preferences and the recall configuration are not secret: they are read
// without the password (the dashboard asks before any is at hand); changing
// them still needs it.
Result<Session> open_settings(const Context& context, const std::string& user_id) {
    Session session = TRY(open_locked_account(context.settings, user_id));
    // The settings are read straight after this, so their tables must be in place first.
    TRY(ensure_schema(*session.db));
    return session;
}

// Returns the stored preferences directly, without a success field, unlike the memory
// configuration.
Result<json> get_block_preferences(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 1));
    Session session = TRY(open_settings(context, args.positional(0)));
    return TRY(load_block_preferences(*session.db)).to_json();
}

// Changes just the preferences whose flags are given. Loading, checking and storing share one
// transaction, so another writer's change is not lost between the read and the write. Any bad
// value returns before the store, so a request with one valid and one invalid flag changes
// nothing.
Result<json> update_block_preferences(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 1));
    Session session = TRY(unlock(context, request, args.positional(0)));
    Database& db = *session.db;
    Transaction transaction(db);
    TRY(transaction.begin());
    BlockPreferences preferences = TRY(load_block_preferences(db));
    // Pairs each flag with the field it sets. The pointers lead into the local preferences, so
    // nothing reaches the database until the store below.
    const struct {
        const char* flag;
        bool* target;
    } switches[] = {{"--individual-auto-anchor", &preferences.individual_auto_anchor},
                    {"--group-auto-anchor", &preferences.group_auto_anchor},
                    {"--auto-sync-ipfs-on-anchor", &preferences.auto_sync_ipfs_on_anchor},
                    {"--auto-sync-ipfs-periodic", &preferences.auto_sync_ipfs_periodic}};
    for (const auto& item : switches) {
        // An absent flag leaves the loaded value alone; "false" must be given explicitly to switch
        // something off.
        if (auto value = args.flag(item.flag)) *item.target = TRY(parse_bool_text(*value, item.flag));
    }
    // The numeric flags with their bounds, both inclusive: an anchor threshold of 1 or 1000 is
    // accepted, 0 or 1001 is refused.
    const struct {
        const char* flag;
        std::int32_t* target;
        std::int32_t low;
        std::int32_t high;
    } numbers[] = {{"--individual-anchor-threshold", &preferences.individual_anchor_threshold, 1, 1000},
                   {"--group-anchor-threshold", &preferences.group_anchor_threshold, 1, 1000},
                   {"--auto-sync-ipfs-interval", &preferences.auto_sync_ipfs_interval, 1, 10080}};
    for (const auto& item : numbers) {
        auto value = args.flag(item.flag);
        if (!value) continue;
        // The flag's own name is passed as the label, so the error tells which flag was wrong.
        const std::int32_t number = TRY(parse_int32(*value, item.flag));
        if (number < item.low || number > item.high)
            return fail(std::string(item.flag) + " must be from " + std::to_string(item.low) + " to " +
                        std::to_string(item.high));
        *item.target = number;
    }
    TRY(store_block_preferences(db, preferences));
    TRY(transaction.commit());
    // The reply holds the complete merged preferences, not just the changed ones.
    return preferences.to_json();
}

// Reads through a locked session, so it works before a password has been entered.
Result<json> get_memory_config(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 1));
    Session session = TRY(open_settings(context, args.positional(0)));
    return json{{"success", true}, {"config", TRY(load_memory_config(*session.db)).to_json()}};
}

// Takes the new configuration as JSON text in the second argument. Text that does not parse is
// answered with success false before a transaction is opened.
Result<json> update_memory_config(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 2));
    Session session = TRY(unlock(context, request, args.positional(0)));
    auto parsed = parse_json_text(args.positional(1));
    if (!parsed) return json{{"success", false}, {"error", "The memory configuration is not valid JSON"}};
    Database& db = *session.db;
    Transaction transaction(db);
    TRY(transaction.begin());
    const MemoryConfig current = TRY(load_memory_config(db));
    // The current configuration is passed along with the new JSON, so it has to be loaded inside
    // the same transaction that stores the result.
    auto changed = MemoryConfig::from_json(*parsed, current);
    // A refused change sends back the configuration still in force, so the caller can restore its
    // display.
    if (!changed) return json{{"success", false}, {"error", changed.error()}, {"config", current.to_json()}};
    TRY(store_memory_config(db, changed.value()));
    TRY(transaction.commit());
    return json{{"success", true}, {"config", changed.value().to_json()}};
}

// ---- watchers ---------------------------------------------------------------------------

Result<json> watch_events(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 2));
    const std::string& zorv_id = args.positional(1);
    Session session = TRY(unlock(context, request, args.positional(0)));
    // Checked first, so that no watcher is registered for an id that does not exist in this
    // account.
    TRY(require_zorv(*session.db, zorv_id));
    // The watcher is given the two ids and not the session, which ends when this command returns.
    watch_chain(session.user_id, zorv_id);
    return json{{"success", true}, {"watching", true}, {"zorv_id", zorv_id}};
}

// Needs neither password nor database, since it ends a watch by its pair of ids. Stopping one that
// is not running also succeeds, with was_watching false.
Result<json> stop_watch_events(const Context&, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 2));
    const bool was = unwatch_chain(args.positional(0), args.positional(1));
    return json{{"success", true}, {"watching", false}, {"was_watching", was}, {"zorv_id", args.positional(1)}};
}

}  // namespace

// Binds the command names to their handlers. The handlers have internal linkage, so this table is
// how the rest of the program reaches them; a new handler does nothing until it is added here.
void register_memory_commands(CommandRegistry& registry) {
    registry.add("check-sessions", check_sessions);
    registry.add("anchor-session", anchor_session_command);
    registry.add("discard-session", discard_session_command);
    registry.add("discard-last-block", discard_last_block_command);
    registry.add("delete-session-block", delete_session_block_command);
    registry.add("recall-last-context", recall_last_context);
    registry.add("sync-to-chain", sync_to_chain);
    registry.add("get-zorv-blocks", get_zorv_blocks);
    registry.add("get-context-preview", get_context_preview);
    registry.add("get-system-prompt-preview", get_system_prompt_preview);
    registry.add("get-debug-prompt", get_debug_prompt);
    registry.add("get-block-preferences", get_block_preferences);
    registry.add("update-block-preferences", update_block_preferences);
    registry.add("get-memory-config", get_memory_config);
    registry.add("update-memory-config", update_memory_config);
    registry.add("watch-events", watch_events);
    registry.add("stop-watch-events", stop_watch_events);
}

}  // namespace zorvs::backend
