// The memory chain's own tables. A block's sealed content and its place in the
// chain live in session_blocks, memory_blocks and memory_block_contents; these
// hold what the chain adds to them: who wrote a block, its signature, the
// Merkle root of its anchor, its model and token counts, and (sealed, since it
// tells of the owner's dealings with others) what it changed in relationships.
#include "storage/tables.hpp"

namespace zorvs::backend {

namespace {

constexpr ZorvRows kSession{.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::erase};
// The genesis block (height 0) is part of a Zorv's identity.
constexpr ZorvRows kChain{.column = "zorv_id",
                          .on_delete = OnDelete::erase,
                          .on_reset = OnReset::erase,
                          .kept_on_reset = "height = 0"};

}  // namespace

const std::vector<TableSchema>& memory_tables() {
    static const std::vector<TableSchema> tables = {
        {.name = "session_block_details",
         .create = "CREATE TABLE IF NOT EXISTS session_block_details (zorv_id TEXT NOT NULL,"
                   " block_number INTEGER NOT NULL, creator TEXT NOT NULL, chat TEXT NOT NULL, details TEXT NOT NULL,"
                   " relationships_sealed BLOB, PRIMARY KEY (zorv_id, block_number))",
         .sealed = {{"relationships_sealed", "session_relationships", {"zorv_id", "block_number"}}},
         .zorv = kSession},
        {.name = "memory_block_details",
         .create = "CREATE TABLE IF NOT EXISTS memory_block_details (zorv_id TEXT NOT NULL, height INTEGER NOT NULL,"
                   " creator TEXT NOT NULL, content_hash TEXT NOT NULL, merkle_root TEXT NOT NULL,"
                   " signature TEXT NOT NULL, details TEXT NOT NULL, relationships_sealed BLOB,"
                   " PRIMARY KEY (zorv_id, height))",
         .sealed = {{"relationships_sealed", "chain_relationships", {"zorv_id", "height"}}},
         .zorv = kChain},
        // The last anchors' answers, so that a resent anchor request gets the same one.
        {.name = "memory_anchors",
         .create = "CREATE TABLE IF NOT EXISTS memory_anchors (zorv_id TEXT NOT NULL, last_height INTEGER NOT NULL,"
                   " anchored_unix INTEGER NOT NULL, reply TEXT NOT NULL, PRIMARY KEY (zorv_id, last_height))",
         .zorv = kSession},
        // Each permanent block's embedding for recall, asked of the model once and
        // kept sealed; the block's content hash tells when it no longer fits.
        {.name = "memory_block_embeddings",
         .create = "CREATE TABLE IF NOT EXISTS memory_block_embeddings (zorv_id TEXT NOT NULL, height INTEGER NOT NULL,"
                   " model TEXT NOT NULL, content_hash TEXT NOT NULL, sealed_vector BLOB NOT NULL,"
                   " PRIMARY KEY (zorv_id, height))",
         .sealed = {{"sealed_vector", "block_embedding", {"zorv_id", "height"}}},
         .zorv = kSession},
        // What a start may take as verified of the chain without checking it
        // again (see preview.cpp): the totals sealed, the height to look up.
        {.name = "memory_chain_checks",
         .create = "CREATE TABLE IF NOT EXISTS memory_chain_checks (zorv_id TEXT PRIMARY KEY, height INTEGER NOT NULL,"
                   " sealed_state BLOB NOT NULL)",
         .sealed = {{"sealed_state", "chain_check", {"zorv_id"}}},
         .zorv = kSession},
        // A copy of the recall index (its texts, so sealed) for the next start
        // to take instead of reading every block again (see recall.cpp).
        {.name = "memory_recall_indexes",
         .create = "CREATE TABLE IF NOT EXISTS memory_recall_indexes (zorv_id TEXT PRIMARY KEY,"
                   " height INTEGER NOT NULL, sealed_index BLOB NOT NULL)",
         .sealed = {{"sealed_index", "recall_index", {"zorv_id"}}},
         .zorv = kSession},
        {.name = "memory_settings",
         .create = "CREATE TABLE IF NOT EXISTS memory_settings (name TEXT PRIMARY KEY, value TEXT NOT NULL)"},
    };
    return tables;
}

}  // namespace zorvs::backend
