// update-zorv-config: the settings an agent card changes one at a time. The
// seven values keep their places; an empty one leaves its setting alone.
#include "agents/register.hpp"

#include "storage/clock.hpp"
#include "storage/schema.hpp"
#include "storage/session.hpp"
#include "agents/zorv_store.hpp"
#include "core/args.hpp"
#include "core/output.hpp"
#include "core/registry.hpp"
#include "storage/files.hpp"
#include "storage/json_text.hpp"

namespace zorvs::backend {

namespace {

// Argument position and the record key it sets.
constexpr std::pair<std::size_t, const char*> kTextSettings[] = {{2, "ai_model"},
                                                                 {3, "voice_model"},
                                                                 {4, "favorite_color"},
                                                                 {6, "evaluation_model"}};
// Kept apart from the table above because this value is parsed into a boolean, while the table's
// values are stored as the text given.
constexpr std::size_t kTtsPosition = 5;

Result<json> update_zorv_config(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 7));
    std::optional<bool> tts;
    // Parsed before the account is unlocked, so a malformed switch fails without touching the
    // database. An empty value leaves tts unset, which differs from an explicit false: only the
    // latter is written further down.
    if (!args.positional(kTtsPosition).empty()) {
        auto value = TRY(parse_bool_text(args.positional(kTtsPosition), "tts_enabled"));
        tts = value;
    }
    const std::string& zorv_id = args.positional(1);
    TRY(check_identifier(zorv_id, "zorv_id"));
    auto unlocked = TRY(unlock_account(context.settings, args.positional(0), request.secret("password")));
    Database& db = *unlocked.db;

    // Read, change and write under one write lock: two cards saving at once both land.
    Transaction transaction(db);
    TRY(transaction.begin());
    auto select = TRY(db.prepare("SELECT record FROM zorvs WHERE zorv_id = ? AND state = 'active'"));
    select.bind(1, zorv_id);
    auto row = TRY(select.step());
    // Only an active Zorv can be configured; one still waiting for its mint gives the same answer
    // as an unknown id.
    if (!row) return fail(kZorvNotFound);
    std::optional<json> stored = parse_json_text(select.text(0));
    if (!stored || !stored->is_object()) return fail("Stored record of " + zorv_id + " is damaged");
    json& record = *stored;

    // Collects the keys that were set, for the reply. With only positions 2 and 4 filled it
    // becomes ["ai_model", "favorite_color"], and the record's other keys go back as they were
    // read.
    json updated = json::array();
    for (const auto& [position, key] : kTextSettings) {
        const std::string& value = args.positional(position);
        if (value.empty()) continue;
        record[key] = value;
        updated.push_back(key);
    }
    if (tts) {
        record["tts_enabled"] = *tts;
        updated.push_back("tts_enabled");
    }
    // When all settings are empty no row is written; the call still succeeds and replies with an
    // empty list.
    if (!updated.empty()) {
        auto update = TRY(db.prepare("UPDATE zorvs SET record = ? WHERE zorv_id = ?"));
        // The whole record is replaced, not single keys, so the read above has to belong to the
        // same transaction.
        update.bind(1, to_line(record)).bind(2, zorv_id);
        TRY(update.run());
    }
    TRY(transaction.commit());
    return json{{"success", true},
                {"zorv_id", zorv_id},
                {"updated", updated},
                {"message", "Zorv configuration updated"},
                {"error", nullptr}};
}

}  // namespace

void register_zorv_config_commands(CommandRegistry& registry) {
    registry.add("update-zorv-config", update_zorv_config);
}

}  // namespace zorvs::backend
