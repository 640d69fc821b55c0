// update-zorv-config: the settings an agent card changes one at a time. The
// seven values keep their places; an empty one leaves its setting alone.
#include "core/commands.hpp"

#include "accounts/account_store.hpp"
#include "agents/zorv_store.hpp"
#include "core/args.hpp"
#include "core/output.hpp"
#include "core/registry.hpp"

namespace zorvs::backend {

namespace {

// Argument position and the record key it sets.
constexpr std::pair<std::size_t, const char*> kTextSettings[] = {
    {2, "ai_model"}, {3, "voice_model"}, {4, "favorite_color"}, {6, "evaluation_model"}};
constexpr std::size_t kTtsPosition = 5;

Result<json> update_zorv_config(const Context& context, const Request& request) {
    auto parsed = ParsedArgs::parse(request.args, 7);
    if (!parsed) return fail(parsed.error());
    const ParsedArgs& args = parsed.value();
    std::optional<bool> tts;
    if (!args.positional(kTtsPosition).empty()) {
        auto value = parse_bool_text(args.positional(kTtsPosition), "tts_enabled");
        if (!value) return fail(value.error());
        tts = value.value();
    }
    auto unlocked = unlock_account(context.settings, args.positional(0), request.secret("password"));
    if (!unlocked) return fail(unlocked.error());
    Database& db = *unlocked.value().db;
    const std::string& zorv_id = args.positional(1);

    // Read, change and write under one write lock: two cards saving at once both land.
    Transaction transaction(db);
    if (auto status = transaction.begin(); !status) return fail(status.error());
    auto select = db.prepare("SELECT record FROM zorvs WHERE zorv_id = ? AND state = 'active'");
    if (!select) return fail(select.error());
    select.value().bind(1, zorv_id);
    auto row = select.value().step();
    if (!row) return fail(row.error());
    if (!row.value()) return fail(kZorvNotFound);
    json record = json::parse(select.value().text(0), nullptr, false);
    if (!record.is_object()) return fail("Stored record of " + zorv_id + " is damaged");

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
    if (!updated.empty()) {
        auto update = db.prepare("UPDATE zorvs SET record = ? WHERE zorv_id = ?");
        if (!update) return fail(update.error());
        update.value().bind(1, to_line(record)).bind(2, zorv_id);
        if (auto status = update.value().run(); !status) return fail(status.error());
    }
    if (auto status = transaction.commit(); !status) return fail(status.error());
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
