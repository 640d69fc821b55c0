// Each Zorv's model state: lock, override, revolver and autonomous modes with
// their pools, and preferences by task type. The rows are plain so that the
// commands without a password work; those with one check it first.
#include "agents/zorv_store.hpp"
#include "core/args.hpp"
#include "core/output.hpp"
#include "core/registry.hpp"
#include "memory/preview.hpp"
#include "models/commands.hpp"
#include "storage/clock.hpp"
#include "storage/json_text.hpp"
#include "storage/session.hpp"
#include "storage/session_proof.hpp"

namespace zorvs::backend {

namespace {

// password demands the account's password in the request; open goes through the request's running
// session instead.
enum class Access { password, open };

// Holds only the database: the rest of the session, its key included, goes when open_for returns,
// since these plain rows need no key.
struct Opened {
    std::unique_ptr<Database> db;
};

// The one way the commands here reach an account's database. A failed check comes back as an error
// before any row is read.
Result<Opened> open_for(const Context& context, const Request& request, const std::string& user_id, Access access) {
    if (access == Access::password) {
        auto session = TRY(unlock_account(context.settings, user_id, request.secret("password")));
        return Opened{std::move(session.db)};
    }
    // Without the password, only the signed-in account's running session reaches it.
    Session session = TRY(open_account_for(context.settings, request, user_id));
    return Opened{std::move(session.db)};
}

// One row of model_state as a value, plus the model from the Zorv's record. load_state fills it
// and store_state writes it whole, so a command changes members in between and must leave the
// others as loaded.
struct ModelState {
    std::optional<std::string> genesis_model;
    std::optional<std::string> override_model;
    bool locked = false;
    std::optional<std::string> locked_to;
    bool revolver = false;
    json revolver_pool = json::array();
    bool autonomous = false;
    json autonomous_pool = json::array();
    std::optional<std::string> record_model;  // the model the Zorv's record names now
};

// Lenient, unlike pool_from_argument: stored text that is not a JSON array reads as an empty pool,
// so one bad row does not block the other commands.
json pool_from_text(const std::string& text) {
    auto parsed = parse_json_text(text);
    return parsed && parsed->is_array() ? *parsed : json::array();
}

// Nothing when the Zorv does not exist (or is not finished).
Result<std::optional<ModelState>> load_state(Database& db, const std::string& zorv_id) {
    auto record = TRY(db.prepare("SELECT record FROM zorvs WHERE zorv_id = ? AND state = 'active'"));
    record.bind(1, zorv_id);
    // An empty optional inside a successful result means "no such Zorv", which callers answer with
    // a reply; a database error is a failure of the result itself.
    if (!TRY(record.step())) return std::optional<ModelState>();
    ModelState state;
    // A record that does not parse, or that names no model as a string, leaves record_model empty.
    // The Zorv still counts as existing.
    if (auto parsed = parse_json_text(record.text(0)); parsed && parsed->is_object()) {
        const auto model = parsed->find("ai_model");
        if (model != parsed->end() && model->is_string()) state.record_model = model->get<std::string>();
    }
    auto select = TRY(
        db.prepare("SELECT genesis_model, override_model, locked, locked_to, revolver, revolver_pool, autonomous,"
                   " autonomous_pool FROM model_state WHERE zorv_id = ?"));
    select.bind(1, zorv_id);
    if (TRY(select.step())) {
        // The numbers are positions in the SELECT above, counted from 0, so a column added there
        // shifts those after it.
        state.genesis_model = select.optional_text(0);
        state.override_model = select.optional_text(1);
        state.locked = select.integer(2) != 0;
        state.locked_to = select.optional_text(3);
        state.revolver = select.integer(4) != 0;
        state.revolver_pool = pool_from_text(select.text(5));
        state.autonomous = select.integer(6) != 0;
        state.autonomous_pool = pool_from_text(select.text(7));
    } else {
        // The model it was created with is the one its record names until the state is first written.
        state.genesis_model = state.record_model;
    }
    return std::optional<ModelState>(std::move(state));
}

// Inserts the row or overwrites all of its columns. record_model is not written, as it belongs to
// the Zorv's record. The first call also fixes the genesis model: load_state then takes it from
// this row, whatever the record names later.
Status store_state(Database& db, const std::string& zorv_id, const ModelState& state) {
    auto upsert = TRY(db.prepare(
        "INSERT INTO model_state (zorv_id, genesis_model, override_model, locked, locked_to, revolver, revolver_pool,"
        " autonomous, autonomous_pool, updated_unix) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
        " ON CONFLICT (zorv_id) DO UPDATE SET genesis_model = excluded.genesis_model,"
        " override_model = excluded.override_model, locked = excluded.locked, locked_to = excluded.locked_to,"
        " revolver = excluded.revolver, revolver_pool = excluded.revolver_pool, autonomous = excluded.autonomous,"
        " autonomous_pool = excluded.autonomous_pool, updated_unix = excluded.updated_unix"));
    // Parameters count from 1, in the order of the column list. The flags are stored as 0 or 1 and
    // the pools as JSON text, which is how load_state reads them back.
    upsert.bind(1, zorv_id)
        .bind_optional(2, state.genesis_model)
        .bind_optional(3, state.override_model)
        .bind(4, static_cast<std::int64_t>(state.locked))
        .bind_optional(5, state.locked_to)
        .bind(6, static_cast<std::int64_t>(state.revolver))
        .bind(7, to_line(state.revolver_pool))
        .bind(8, static_cast<std::int64_t>(state.autonomous))
        .bind(9, to_line(state.autonomous_pool))
        .bind(10, now_unix());
    return upsert.run();
}

// Keeps the member in the reply, as null, when there is no value.
json optional_json(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// A lock wins over an override, and an override over the record. With the record on A, an override
// B and a lock on C the answer is C; unlocked it is B, and with the override gone A. A lock
// without a name is passed over. The modes and their pools play no part.
std::optional<std::string> current_model(const ModelState& state) {
    if (state.locked && state.locked_to) return state.locked_to;
    if (state.override_model) return state.override_model;
    return state.record_model;
}

// Reads, changes and writes one Zorv's state under one write lock, so that the
// dialog's saves in a row all land. `change` answers the reply's own members.
using Change = std::function<Result<json>(ModelState&)>;

// positional is the number of arguments the command takes; the account and the Zorv must be the
// first two. missing_reply supplies the members that the command's reply has besides success and
// error, so an unknown Zorv is answered in the same shape.
Result<json> change_state(const Context& context, const Request& request, std::size_t positional, Access access,
                          const json& missing_reply, const Change& change) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, positional));
    Opened opened = TRY(open_for(context, request, args.positional(0), access));
    Database& db = *opened.db;
    const std::string& zorv_id = args.positional(1);
    Transaction transaction(db);
    // Begun before the state is read: store_state writes every column, so a change made by another
    // request between reading and writing would be overwritten with old values.
    TRY(transaction.begin());
    auto state = TRY(load_state(db, zorv_id));
    if (!state) {
        json reply = missing_reply;
        reply["success"] = false;
        reply["error"] = kZorvNotFound;
        return reply;
    }
    json reply = TRY(change(*state));
    // The reply decides whether anything is kept. A change that answers success false, or leaves
    // success out, may already have altered the state in memory; it is neither stored nor
    // committed.
    if (reply.value("success", false)) {
        TRY(store_state(db, zorv_id, *state));
        TRY(transaction.commit());
    }
    return reply;
}

// Checks a pool before it is stored: an array holding strings only. An empty array passes and
// empties the pool; names are not compared with the catalogue, so local models are accepted too.
Result<json> pool_from_argument(const std::string& text) {
    auto parsed = parse_json_text(text);
    if (!parsed || !parsed->is_array()) return fail("The pool must be a JSON array of model names");
    for (const auto& entry : *parsed) {
        if (!entry.is_string()) return fail("The pool must be a JSON array of model names");
    }
    return *parsed;
}

// Gathers the stored state and the preferences by task type in one reply. It only reads, so it
// opens no transaction, and a Zorv without a model_state row gets the defaults.
Result<json> get_model_preferences(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    Opened opened = TRY(open_for(context, request, args.positional(0), Access::password));
    Database& db = *opened.db;
    const std::string& zorv_id = args.positional(1);
    auto state = TRY(load_state(db, zorv_id));
    if (!state) return json{{"success", false}, {"error", kZorvNotFound}};
    json preferences = json::object();
    auto select = TRY(db.prepare("SELECT task_type, model, reason, set_unix FROM model_preferences WHERE zorv_id = ?"));
    select.bind(1, zorv_id);
    while (TRY(select.step())) {
        // Keyed by task type. The reason and the time may be null in the table and are passed on
        // as null.
        preferences[select.text(0)] = {{"model", select.text(1)},
                                       {"reason", optional_json(select.optional_text(2))},
                                       {"set_at", select.is_null(3) ? json(nullptr) : json(select.integer(3))}};
    }
    return json{{"success", true},
                {"preferences", preferences},
                {"current_model", optional_json(current_model(*state))},
                {"current_override", optional_json(state->override_model)},
                {"genesis_model", optional_json(state->genesis_model)},
                {"model_locked", state->locked},
                {"locked_to", optional_json(state->locked ? state->locked_to : std::nullopt)},
                {"revolver_mode", state->revolver},
                {"revolver_mode_pool", state->revolver_pool},
                {"autonomous_mode", state->autonomous},
                {"autonomous_mode_pool", state->autonomous_pool},
                {"error", nullptr}};
}

// Arguments are account, Zorv, "locked" and a model name, which may be empty. Both the flag and
// the name are parsed before the database is opened.
Result<json> set_model_lock(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 4));
    const bool locked = TRY(parse_bool_text(args.positional(2), "locked"));
    const std::string model = args.positional(3);
    return change_state(context, request, 4, Access::password, {{"locked", false}, {"locked_to", nullptr}},
                        [&](ModelState& state) -> Result<json> {
                            // Set before the checks below; if they fail, the reply says success
                            // false and change_state drops the altered copy.
                            state.locked = locked;
                            if (!locked) {
                                // The name has to go with the lock. current_model is called
                                // further down with locked already set, so a name left from an
                                // earlier lock would win over the override.
                                state.locked_to.reset();
                            } else {
                                // Locking without a name keeps the Zorv on the model it uses now.
                                state.locked_to = model.empty() ? current_model(state) : std::optional(model);
                                // Reached when the name is empty and the Zorv has no lock, no
                                // override and no model in its record.
                                if (!state.locked_to) {
                                    return json{{"success", false},
                                                {"locked", false},
                                                {"locked_to", nullptr},
                                                {"error", "No model to lock to"}};
                                }
                            }
                            return json{{"success", true},
                                        {"locked", state.locked},
                                        {"locked_to", optional_json(state.locked_to)},
                                        {"error", nullptr}};
                        });
}

// Takes two arguments and an optional third, the task type. The Zorv is looked up first, so an
// unknown one gives an error and not "Cleared 0 preferences".
Result<json> clear_model_preferences(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2, {}, 1));
    Opened opened = TRY(open_for(context, request, args.positional(0), Access::open));
    Database& db = *opened.db;
    const std::string& zorv_id = args.positional(1);
    if (!TRY(zorv_exists(db, zorv_id))) return json{{"success", false}, {"message", nullptr}, {"error", kZorvNotFound}};
    // An empty task type names none in particular: all are cleared.
    const std::string& task_type = args.positional(2);
    auto remove = TRY(db.prepare(task_type.empty()
                                     ? "DELETE FROM model_preferences WHERE zorv_id = ?"
                                     : "DELETE FROM model_preferences WHERE zorv_id = ? AND task_type = ?"));
    remove.bind(1, zorv_id);
    // The second parameter exists only in the longer statement, so it is bound under the same
    // condition that chose it.
    if (!task_type.empty()) remove.bind(2, task_type);
    TRY(remove.run());
    // Read straight after the DELETE, because another statement would change the count. One row
    // gives "Cleared 1 preference", none "Cleared 0 preferences".
    const std::int64_t cleared = db.changes();
    return json{{"success", true},
                {"message", "Cleared " + std::to_string(cleared) + (cleared == 1 ? " preference" : " preferences")},
                {"error", nullptr}};
}

// Removes override and lock and puts the genesis model back into the Zorv's record, so
// current_model gives the genesis model again. The revolver and autonomous modes and their pools
// stay as they are. State and record change in one transaction, so neither is stored without the
// other.
Result<json> reset_model_to_genesis(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    Opened opened = TRY(open_for(context, request, args.positional(0), Access::open));
    Database& db = *opened.db;
    const std::string& zorv_id = args.positional(1);
    Transaction transaction(db);
    TRY(transaction.begin());
    auto state = TRY(load_state(db, zorv_id));
    if (!state) return json{{"success", false}, {"genesis_model", nullptr}, {"error", kZorvNotFound}};
    // Possible when neither the stored row nor the record names a model. Nothing has been changed
    // yet at this point.
    if (!state->genesis_model) {
        return json{{"success", false}, {"genesis_model", nullptr}, {"error", "The Zorv has no genesis model"}};
    }
    state->override_model.reset();
    state->locked = false;
    state->locked_to.reset();
    // For a Zorv without a row this creates one, with the genesis model taken from its record.
    TRY(store_state(db, zorv_id, *state));
    // The record names the model the Zorv answers with.
    auto select = TRY(db.prepare("SELECT record FROM zorvs WHERE zorv_id = ?"));
    select.bind(1, zorv_id);
    if (TRY(select.step())) {
        auto record = parse_json_text(select.text(0));
        // Only a readable record is rewritten, with its other members kept. One that is not a JSON
        // object is left untouched, while the state is still reset.
        if (record && record->is_object()) {
            (*record)["ai_model"] = *state->genesis_model;
            auto update = TRY(db.prepare("UPDATE zorvs SET record = ? WHERE zorv_id = ?"));
            update.bind(1, to_line(*record)).bind(2, zorv_id);
            TRY(update.run());
        }
    }
    TRY(transaction.commit());
    return json{{"success", true}, {"genesis_model", *state->genesis_model}, {"error", nullptr}};
}

// Shared by both modes; flag picks the member to set. key names the value in the parse error as
// well as in the reply, so it differs per command. The flags are independent: turning one mode on
// leaves the other as it is.
Result<json> set_mode(const Context& context, const Request& request, bool ModelState::*flag, const char* key) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 3));
    const bool enabled = TRY(parse_bool_text(args.positional(2), key));
    return change_state(context, request, 3, Access::password, {{key, false}}, [&](ModelState& state) -> Result<json> {
        state.*flag = enabled;
        return json{{"success", true}, {key, enabled}, {"error", nullptr}};
    });
}

// Replaces the pool as a whole; nothing is merged with the old one. Whether the mode is on does
// not matter, so a pool can be prepared beforehand.
Result<json> set_pool(const Context& context, const Request& request, json ModelState::*pool) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 3));
    auto entries = pool_from_argument(args.positional(2));
    // A malformed pool is answered as a reply with an empty list, before the account is opened,
    // while a wrong number of arguments fails the command.
    if (!entries) return json{{"success", false}, {"pool", json::array()}, {"error", entries.error()}};
    return change_state(context, request, 3, Access::password, {{"pool", json::array()}},
                        [&](ModelState& state) -> Result<json> {
                            state.*pool = entries.value();
                            return json{{"success", true}, {"pool", state.*pool}, {"error", nullptr}};
                        });
}

// Reads through the running session without a password, whereas set_pool asks for one. A Zorv
// without a stored state has an empty pool, with success true.
Result<json> get_pool(const Context& context, const Request& request, json ModelState::*pool) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    Opened opened = TRY(open_for(context, request, args.positional(0), Access::open));
    auto state = TRY(load_state(*opened.db, args.positional(1)));
    if (!state) return json{{"success", false}, {"pool", json::array()}, {"error", kZorvNotFound}};
    return json{{"success", true}, {"pool", (*state).*pool}, {"error", nullptr}};
}

}  // namespace

namespace {

// The preview's settings: which mode picks the Zorv's model, and from which pool.
Status model_mode_section(const Session& session, const std::string& zorv_id, json& active_context) {
    const auto state = TRY(load_state(*session.db, zorv_id));
    // An unknown Zorv adds nothing and is no error, so the rest of the preview can still be built.
    if (!state) return success();
    json& settings = active_context["settings"];
    // Both flags can be on at once, and then revolver is the one named. The two flags also follow
    // separately, so the reader can still see that.
    settings["model_mode"] = state->revolver ? "revolver" : state->autonomous ? "autonomous" : "manual";
    settings["revolver_mode_enabled"] = state->revolver;
    settings["autonomous_mode_enabled"] = state->autonomous;
    settings["model_locked"] = state->locked;
    settings["model_locked_to"] = state->locked_to ? json(*state->locked_to) : json(nullptr);
    settings["revolver_mode_pool"] = state->revolver_pool;
    settings["autonomous_mode_pool"] = state->autonomous_pool;
    return success();
}

}  // namespace

// Besides the commands, this hooks the model settings into the preview. The short lambdas bind a
// shared function to one member of ModelState, so each pair of commands runs the same code on a
// different flag or pool.
void register_model_state_commands(CommandRegistry& registry) {
    add_context_section(model_mode_section);
    registry.add("get-model-preferences", get_model_preferences);
    registry.add("set-model-lock", set_model_lock);
    registry.add("clear-model-preferences", clear_model_preferences);
    registry.add("reset-model-to-genesis", reset_model_to_genesis);
    // This command answers under "revolver_mode" and its autonomous counterpart under "enabled";
    // the screens read these names, so they cannot be unified here alone.
    registry.add("set-revolver-mode", [](const Context& c, const Request& r) {
        return set_mode(c, r, &ModelState::revolver, "revolver_mode");
    });
    registry.add("set-autonomous-mode",
                 [](const Context& c, const Request& r) { return set_mode(c, r, &ModelState::autonomous, "enabled"); });
    registry.add("set-revolver-mode-pool",
                 [](const Context& c, const Request& r) { return set_pool(c, r, &ModelState::revolver_pool); });
    registry.add("set-autonomous-mode-pool",
                 [](const Context& c, const Request& r) { return set_pool(c, r, &ModelState::autonomous_pool); });
    registry.add("get-revolver-mode-pool",
                 [](const Context& c, const Request& r) { return get_pool(c, r, &ModelState::revolver_pool); });
    registry.add("get-autonomous-mode-pool",
                 [](const Context& c, const Request& r) { return get_pool(c, r, &ModelState::autonomous_pool); });
}

}  // namespace zorvs::backend
