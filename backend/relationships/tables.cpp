// A Zorv's relationships and what hangs off them: the timeline, clearance
// requests and audit, connections, and the two settings. Nothing here is a
// secret; the owner-information values that clearance governs live elsewhere.
#include "storage/tables.hpp"

namespace zorvs::backend {

// Hands out one fixed list of table descriptions: for each table its name, the SQL that creates
// it, and where needed what becomes of its rows when a Zorv is deleted or reset, and later schema
// steps. Tables with a zorv_id column name it in their .zorv rule, marked erase on delete and keep
// on reset, so a reset leaves relationships and clearances in place. relationship_settings has no
// such column and no rule: its CHECK allows a single row, so the difficulty holds for the whole
// database. No foreign keys tie these tables together, so the rules are what links their rows to a
// Zorv.
const std::vector<TableSchema>& relationship_tables() {
    // Built once, on the first call, and shared by later ones. IF NOT EXISTS leaves a table that
    // already exists untouched, so editing a create text changes nothing in a database that has
    // the table; a new column needs a migration step, as public_key has. That column is added
    // without NOT NULL, so connections stored before it simply hold null there. clearance_audit
    // has no primary key, which lets several entries share one Zorv, party and second, while
    // relationship_timeline refuses a second row with the same point number for one pair.
    static const std::vector<TableSchema> tables = {
        {.name = "relationships",
         .create = "CREATE TABLE IF NOT EXISTS relationships (zorv_id TEXT NOT NULL, entity_id TEXT NOT NULL,"
                   " entity_name TEXT NOT NULL, entity_type TEXT NOT NULL, status TEXT NOT NULL,"
                   " has_met INTEGER NOT NULL, is_best_friend INTEGER NOT NULL, scores TEXT NOT NULL,"
                   " messages_sent INTEGER NOT NULL, messages_received INTEGER NOT NULL,"
                   " collaborations_successful INTEGER NOT NULL, collaborations_failed INTEGER NOT NULL,"
                   " first_contact INTEGER, last_interaction INTEGER, clearance_profile TEXT NOT NULL,"
                   " clearance_expires_at INTEGER, field_grants TEXT NOT NULL, field_denials TEXT NOT NULL,"
                   " tags TEXT NOT NULL, created_unix INTEGER NOT NULL, PRIMARY KEY (zorv_id, entity_id))",
         .zorv = {.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::keep}},
        {.name = "relationship_timeline",
         .create = "CREATE TABLE IF NOT EXISTS relationship_timeline (zorv_id TEXT NOT NULL, entity_id TEXT NOT NULL,"
                   " point INTEGER NOT NULL, timestamp INTEGER NOT NULL, trust REAL NOT NULL,"
                   " compatibility REAL NOT NULL, friendship REAL NOT NULL, affection REAL NOT NULL,"
                   " PRIMARY KEY (zorv_id, entity_id, point))",
         .zorv = {.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::keep}},
        {.name = "relationship_settings",
         .create = "CREATE TABLE IF NOT EXISTS relationship_settings ("
                   " singleton INTEGER PRIMARY KEY CHECK (singleton = 1), difficulty TEXT NOT NULL)"},
        {.name = "trust_profiles",
         .create = "CREATE TABLE IF NOT EXISTS trust_profiles (zorv_id TEXT PRIMARY KEY, profile TEXT NOT NULL)",
         .zorv = {.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::keep}},
        {.name = "clearance_profiles",
         .create = "CREATE TABLE IF NOT EXISTS clearance_profiles (zorv_id TEXT NOT NULL, name TEXT NOT NULL,"
                   " level INTEGER NOT NULL, data TEXT NOT NULL, PRIMARY KEY (zorv_id, name))",
         .zorv = {.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::keep}},
        {.name = "clearance_requests",
         .create = "CREATE TABLE IF NOT EXISTS clearance_requests (request_id TEXT PRIMARY KEY,"
                   " zorv_id TEXT NOT NULL, requester_id TEXT NOT NULL, requester_name TEXT NOT NULL,"
                   " requested_level TEXT NOT NULL, requested_categories TEXT NOT NULL, reason TEXT,"
                   " status TEXT NOT NULL, created_at INTEGER NOT NULL, expires_at INTEGER NOT NULL,"
                   " resolved_at INTEGER, resolved_by TEXT, denial_reason TEXT)",
         .zorv = {.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::keep}},
        {.name = "clearance_audit",
         .create = "CREATE TABLE IF NOT EXISTS clearance_audit (zorv_id TEXT NOT NULL, at INTEGER NOT NULL,"
                   " entity_id TEXT NOT NULL, entry TEXT NOT NULL)",
         .zorv = {.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::keep}},
        {.name = "connections",
         .create = "CREATE TABLE IF NOT EXISTS connections (zorv_id TEXT NOT NULL, commitment TEXT NOT NULL,"
                   " name TEXT NOT NULL, accepted_at TEXT NOT NULL, relay_id TEXT NOT NULL,"
                   " PRIMARY KEY (zorv_id, commitment))",
         .zorv = {.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::keep},
         // The other Zorv's signing key (hex), known once connected. Added by a
         // step, never in the table's shape above, so the step holds on a new
         // database as on an old one.
         .migrations = {{2, "ALTER TABLE connections ADD COLUMN public_key TEXT"}}},
    };
    // The reference points at the static list, so callers may keep it without copying.
    return tables;
}

}  // namespace zorvs::backend
