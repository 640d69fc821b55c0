/*
 * Reads and writes two user-wide settings records, each one JSON object in its own row of
 * memory_settings. A write turns the whole struct into JSON and replaces the row; a read starts
 * from the struct's defaults and lays the stored values over them. The two records treat bad
 * values differently: block preferences are read field by field and skip what does not fit, while
 * the memory configuration goes through from_json, which accepts or refuses the object as a whole.
 * No state is kept here between calls.
 */
#include "memory/settings.hpp"

#include <cmath>
#include <limits>

#include "core/output.hpp"
#include "storage/json_text.hpp"

namespace zorvs::backend {

namespace {

// These are the row keys in memory_settings; with a changed name, rows already stored are no
// longer found and the defaults apply.
constexpr const char* kBlockPreferences = "block_preferences";
constexpr const char* kMemoryConfig = "memory_config";

// An absent row is a success with an empty optional, so callers can tell "never stored" from a
// failure. Text that does not parse, or parses to something other than an object, is an error.
Result<std::optional<json>> load(Database& db, const char* name) {
    auto select = TRY(db.prepare("SELECT value FROM memory_settings WHERE name = ?"));
    select.bind(1, name);
    if (!TRY(select.step())) return std::optional<json>();
    auto parsed = parse_json_text(select.text(0));
    if (!parsed || !parsed->is_object()) return fail(std::string("Stored ") + name + " are unreadable");
    return std::optional<json>(std::move(*parsed));
}

Status store(Database& db, const char* name, const json& value) {
    auto upsert = TRY(
        db.prepare("INSERT INTO memory_settings (name, value) VALUES (?, ?)"
                   " ON CONFLICT (name) DO UPDATE SET value = excluded.value"));
    upsert.bind(1, name).bind(2, to_line(value));
    return upsert.run();
}

// Leaves the target as it was when the key is missing, has the wrong type or does not fit, so the
// caller's default survives. For a 32-bit target, 3000000000 is above the maximum of 2147483647
// and is ignored.
template <class T>
void read_if(const json& object, const char* key, T& target) {
    const auto found = object.find(key);
    if (found == object.end()) return;
    // bool must be tested first, because it also counts as an integral type and would otherwise
    // accept numbers.
    if constexpr (std::is_same_v<T, bool>) {
        if (found->is_boolean()) target = found->get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        if (found->is_number_integer()) {
            const auto value = found->get<std::int64_t>();
            if (value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max())
                target = static_cast<T>(value);
        }
    } else {
        if (found->is_number()) target = found->get<double>();
    }
}

}  // namespace

json BlockPreferences::to_json() const {
    return {{"individual_auto_anchor", individual_auto_anchor},
            {"individual_anchor_threshold", individual_anchor_threshold},
            {"group_auto_anchor", group_auto_anchor},
            {"group_anchor_threshold", group_anchor_threshold},
            {"auto_sync_ipfs_on_anchor", auto_sync_ipfs_on_anchor},
            {"auto_sync_ipfs_periodic", auto_sync_ipfs_periodic},
            {"auto_sync_ipfs_interval", auto_sync_ipfs_interval}};
}

// The keys must match those from_json knows: one written here but unknown there would make
// load_memory_config return the defaults for the whole record.
json MemoryConfig::to_json() const {
    return {{"recall_threshold", recall_threshold},
            {"max_recalls", max_recalls},
            {"decay_rate", decay_rate},
            {"semantic_weight", semantic_weight},
            {"keyword_weight", keyword_weight},
            {"temporal_weight", temporal_weight},
            {"relationship_weight", relationship_weight}};
}

// Works on a copy of the base, so keys left out keep the base's values and a refusal part way
// through changes nothing for the caller.
Result<MemoryConfig> MemoryConfig::from_json(const json& value, const MemoryConfig& base) {
    if (!value.is_object()) return fail("Memory configuration must be a JSON object");
    MemoryConfig config = base;
    const struct {
        const char* key;
        double* target;
        double low;
        double high;
    } fractions[] = {{"recall_threshold", &config.recall_threshold, 0, 100},
                     {"decay_rate", &config.decay_rate, 0, 1},
                     {"semantic_weight", &config.semantic_weight, 0, 1},
                     {"keyword_weight", &config.keyword_weight, 0, 1},
                     {"temporal_weight", &config.temporal_weight, 0, 1},
                     {"relationship_weight", &config.relationship_weight, 0, 1}};
    for (const auto& [key, item] : value.items()) {
        if (key == "max_recalls") {
            // The type test comes first because get<double> throws on a non-number. 5.0 passes as
            // whole; 5.5 is refused since its floor is 5.
            if (!item.is_number() || std::floor(item.get<double>()) != item.get<double>() || item.get<double>() < 0 ||
                item.get<double>() > 20)
                return fail("max_recalls must be a whole number from 0 to 20");
            config.max_recalls = static_cast<std::int64_t>(item.get<double>());
            continue;
        }
        bool known = false;
        for (const auto& fraction : fractions) {
            if (key != fraction.key) continue;
            known = true;
            // NaN compares false with both bounds, so only the isfinite test keeps it out.
            if (!item.is_number() || !std::isfinite(item.get<double>()) || item.get<double>() < fraction.low ||
                item.get<double>() > fraction.high)
                return fail(key + " must be a number from " + to_line(fraction.low) + " to " + to_line(fraction.high));
            *fraction.target = item.get<double>();
        }
        if (!known) return fail("Unknown memory setting: " + key);
    }
    return config;
}

Result<BlockPreferences> load_block_preferences(Database& db) {
    BlockPreferences preferences;
    auto stored = TRY(load(db, kBlockPreferences));
    if (!stored) return preferences;
    read_if(*stored, "individual_auto_anchor", preferences.individual_auto_anchor);
    read_if(*stored, "individual_anchor_threshold", preferences.individual_anchor_threshold);
    read_if(*stored, "group_auto_anchor", preferences.group_auto_anchor);
    read_if(*stored, "group_anchor_threshold", preferences.group_anchor_threshold);
    read_if(*stored, "auto_sync_ipfs_on_anchor", preferences.auto_sync_ipfs_on_anchor);
    read_if(*stored, "auto_sync_ipfs_periodic", preferences.auto_sync_ipfs_periodic);
    read_if(*stored, "auto_sync_ipfs_interval", preferences.auto_sync_ipfs_interval);
    return preferences;
}

Status store_block_preferences(Database& db, const BlockPreferences& preferences) {
    return store(db, kBlockPreferences, preferences.to_json());
}

Result<MemoryConfig> load_memory_config(Database& db) {
    auto stored = TRY(load(db, kMemoryConfig));
    if (!stored) return MemoryConfig{};
    // A stored record was checked when it was written; anything odd reads as the default.
    auto config = MemoryConfig::from_json(*stored, MemoryConfig{});
    // One refused entry drops the entire record: a stored recall_threshold of 150 beside a
    // max_recalls of 8 yields 15 and 5.
    return config ? config.value() : MemoryConfig{};
}

Status store_memory_config(Database& db, const MemoryConfig& config) {
    return store(db, kMemoryConfig, config.to_json());
}

}  // namespace zorvs::backend
