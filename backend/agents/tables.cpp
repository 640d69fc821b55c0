// The Zorvs' tables. A reset keeps a Zorv's identity (its row, keys, genesis
// block and pending mint) and drops what it learnt; a deletion drops it all but
// the record of the deletion, which answers a resent delete.
#include "storage/tables.hpp"

namespace zorvs::backend {

namespace {

constexpr ZorvRows kIdentity{.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::keep};
constexpr ZorvRows kLearnt{.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::erase};
// The genesis block is part of the identity.
constexpr ZorvRows kMemoryChain{.column = "zorv_id",
                                .on_delete = OnDelete::erase,
                                .on_reset = OnReset::erase,
                                .kept_on_reset = "height = 0"};

}  // namespace

const std::vector<TableSchema>& zorv_tables() {
    static const std::vector<TableSchema> tables = {
        {.name = "zorvs",
         .create = "CREATE TABLE IF NOT EXISTS zorvs (zorv_id TEXT PRIMARY KEY, state TEXT NOT NULL,"
                   " fingerprint TEXT NOT NULL, record TEXT NOT NULL, genesis_sealed BLOB,"
                   " created_unix INTEGER NOT NULL)",
         .sealed = {{"genesis_sealed", "genesis", {"zorv_id"}}},
         .zorv = kIdentity,
         // A resent creation is looked up by its fingerprint.
         .migrations = {{1, "CREATE INDEX IF NOT EXISTS zorvs_by_fingerprint ON zorvs (fingerprint, created_unix)"}}},
        {.name = "zorv_secrets",
         .create = "CREATE TABLE IF NOT EXISTS zorv_secrets (zorv_id TEXT NOT NULL, kind TEXT NOT NULL,"
                   " sealed BLOB NOT NULL, PRIMARY KEY (zorv_id, kind))",
         .sealed = {{"sealed", "zorv_secret", {"zorv_id", "kind"}}},
         .zorv = kIdentity},
        {.name = "memory_blocks",
         .create = "CREATE TABLE IF NOT EXISTS memory_blocks (zorv_id TEXT NOT NULL, height INTEGER NOT NULL,"
                   " previous_hash TEXT NOT NULL, hash TEXT NOT NULL, kind TEXT NOT NULL,"
                   " created_unix INTEGER NOT NULL, PRIMARY KEY (zorv_id, height))",
         .zorv = kMemoryChain},
        {.name = "owner_info",
         .create = "CREATE TABLE IF NOT EXISTS owner_info (zorv_id TEXT NOT NULL, category TEXT NOT NULL,"
                   " key TEXT NOT NULL, sealed_value BLOB NOT NULL, sensitivity TEXT NOT NULL, source TEXT NOT NULL,"
                   " confidence INTEGER NOT NULL, block_id TEXT, updated_unix INTEGER NOT NULL,"
                   " PRIMARY KEY (zorv_id, category, key))",
         .sealed = {{"sealed_value", "owner_info", {"zorv_id", "category", "key"}}},
         .zorv = kLearnt},
        {.name = "pending_mints",
         .create = "CREATE TABLE IF NOT EXISTS pending_mints (pending_id TEXT PRIMARY KEY, zorv_id TEXT NOT NULL,"
                   " fingerprint TEXT NOT NULL, user_address TEXT NOT NULL, category_id TEXT NOT NULL,"
                   " commitment TEXT NOT NULL, wc_transaction TEXT NOT NULL, created_unix INTEGER NOT NULL)",
         .zorv = kIdentity,
         // What the mint's pointer published (a pin), until it is taken back.
         // Added by a step, never in the table's shape above, so the step
         // holds on a new database as on an old one.
         .migrations = {{1,
                         "CREATE INDEX IF NOT EXISTS pending_mints_by_fingerprint"
                         " ON pending_mints (fingerprint, created_unix)"},
                        {3, "ALTER TABLE pending_mints ADD COLUMN published TEXT"}}},
        {.name = "deleted_zorvs",
         .create = "CREATE TABLE IF NOT EXISTS deleted_zorvs (zorv_id TEXT PRIMARY KEY, sweep_address TEXT,"
                   " swept_sats INTEGER NOT NULL, deleted_unix INTEGER NOT NULL)",
         .zorv = {.column = "zorv_id", .on_delete = OnDelete::keep, .on_reset = OnReset::keep}},
        {.name = "memory_block_contents",
         .create = "CREATE TABLE IF NOT EXISTS memory_block_contents (zorv_id TEXT NOT NULL,"
                   " height INTEGER NOT NULL, sealed_content BLOB NOT NULL, PRIMARY KEY (zorv_id, height))",
         .sealed = {{"sealed_content", "memory_block", {"zorv_id", "height"}}},
         .zorv = kMemoryChain},
    };
    return tables;
}

}  // namespace zorvs::backend
