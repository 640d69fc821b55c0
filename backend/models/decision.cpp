// The user's decision settings: a fixed set of keys with their types. A change
// names only the keys it sets; anything unknown or mistyped refuses the whole
// change, so nothing half-applied is ever stored.
#include "core/args.hpp"
#include "core/output.hpp"
#include "core/registry.hpp"
#include "models/commands.hpp"
#include "storage/json_text.hpp"
#include "storage/session.hpp"

#include <algorithm>

namespace zorvs::backend {

namespace {

// percent is a whole number from 0 to 100, flag a JSON true or false; read_change checks a value
// by its kind.
enum class Kind { percent, flag };

// The fallback is what load_config reports while nothing is stored for the key, so it must suit
// the kind: a number for percent, a boolean for flag.
struct Setting {
    const char* key;
    Kind kind;
    json fallback;
};

// The single list of valid keys: it decides what a change may name, what a reply contains and
// which stored rows are read. A new setting needs only a row here, as decision_config holds one
// row per key.
const std::vector<Setting>& settings_table() {
    static const std::vector<Setting> table = {
        {"trust_threshold", Kind::percent, 70},
        {"expertise_threshold", Kind::percent, 60},
        {"collaboration_threshold", Kind::percent, 65},
        {"confidence_threshold", Kind::percent, 60},
        {"humility_threshold", Kind::percent, 70},
        {"metric_influence", Kind::percent, 70},
        {"validation_strictness", Kind::percent, 50},
        {"max_antagonism", Kind::percent, 30},
        {"max_distrust", Kind::percent, 40},
        {"max_betrayal", Kind::percent, 10},
        {"enable_auto_temperature", Kind::flag, true},
        {"enable_validation_layer", Kind::flag, true},
        {"enable_metric_tools", Kind::flag, true},
        {"auto_thresholds", Kind::flag, false},
    };
    return table;
}

// Exact match; null for an unknown key, which read_change refuses and load_config skips.
const Setting* find_setting(const std::string& key) {
    for (const Setting& setting : settings_table()) {
        if (key == setting.key) return &setting;
    }
    return nullptr;
}

// The change as it will be stored, or the reason it is refused.
Result<json> read_change(const std::string& text) {
    auto parsed = parse_json_text(text);
    if (!parsed || !parsed->is_object()) return fail("Invalid decision config: expected a JSON object");
    // Filled with checked values only and returned after the last key has passed, so one bad key
    // leaves the caller nothing to store. An empty object is a valid change that sets nothing.
    json change = json::object();
    for (const auto& [key, value] : parsed->items()) {
        const Setting* setting = find_setting(key);
        if (setting == nullptr) return fail("Invalid decision config: unknown key `" + key + "`");
        if (setting->kind == Kind::flag) {
            if (!value.is_boolean()) return fail("Invalid decision config: `" + key + "` must be true or false");
            change[key] = value;
            continue;
        }
        // Whole numbers only; a value outside the scale is brought onto it.
        if (value.is_number_unsigned()) {
            // Unsigned values are handled apart so that one above the signed range is still capped
            // correctly: 150 becomes 100, and so does 18446744073709551615.
            change[key] = std::min<std::uint64_t>(value.get<std::uint64_t>(), 100);
        } else if (value.is_number_integer()) {
            // Negative numbers arrive here, as the parser keeps them signed: -5 becomes 0.
            change[key] = std::clamp<std::int64_t>(value.get<std::int64_t>(), 0, 100);
        } else {
            // 70.0 and "70" both end here: the type decides, not the value.
            return fail("Invalid decision config: `" + key + "` must be a whole number");
        }
    }
    return change;
}

// Starts from the fallbacks and lays the stored rows over them, so the result has every key of the
// table even for an account that never changed one.
Result<json> load_config(Database& db) {
    json config = json::object();
    for (const Setting& setting : settings_table()) config[setting.key] = setting.fallback;
    auto select = TRY(db.prepare("SELECT key, value FROM decision_config"));
    while (TRY(select.step())) {
        const std::string key = select.text(0);
        // A row whose key the table no longer has is ignored and stays in the database.
        if (find_setting(key) == nullptr) continue;
        // Text that does not parse leaves the fallback in place.
        if (auto value = parse_json_text(select.text(1))) config[key] = *value;
    }
    return config;
}

Result<json> get_decision_config(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    auto db = TRY(open_account_database(context.settings, args.positional(0)));
    return json{{"success", true}, {"config", TRY(load_config(*db))}};
}

Result<json> update_decision_config(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    // Checked before the database is opened, so a refused change touches nothing.
    const json change = TRY(read_change(args.positional(1)));
    auto db = TRY(open_account_database(context.settings, args.positional(0)));
    Transaction transaction(*db);
    TRY(transaction.begin());
    // All rows go in under one transaction: if a write fails, the function leaves before the
    // commit. Keys the change does not name keep their rows.
    for (const auto& [key, value] : change.items()) {
        auto upsert = TRY(
            db->prepare("INSERT INTO decision_config (key, value) VALUES (?, ?)"
                        " ON CONFLICT (key) DO UPDATE SET value = excluded.value"));
        upsert.bind(1, key).bind(2, to_line(value));
        TRY(upsert.run());
    }
    TRY(transaction.commit());
    // Read back after the commit, so the reply is the whole configuration with clamped values, not
    // an echo of the request.
    return json{{"success", true}, {"config", TRY(load_config(*db))}};
}

}  // namespace

void register_decision_commands(CommandRegistry& registry) {
    registry.add("get-decision-config", get_decision_config);
    registry.add("update-decision-config", update_decision_config);
}

}  // namespace zorvs::backend
