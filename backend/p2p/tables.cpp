// Peer sessions and their conversations. The rows belong to the Zorv that
// opened the session (its conversations with it), so they go when it is
// deleted; a reset keeps them, as it keeps the Zorv's connections. Nothing
// here is sealed: every turn is text already shared with the session's peers.
#include "storage/tables.hpp"

namespace zorvs::backend {

const std::vector<TableSchema>& p2p_tables() {
    static const std::vector<TableSchema> tables = {
        {.name = "p2p_sessions",
         .create = "CREATE TABLE IF NOT EXISTS p2p_sessions (session_id TEXT PRIMARY KEY, zorv_id TEXT NOT NULL,"
                   " topic TEXT NOT NULL, participants TEXT NOT NULL, created_unix INTEGER NOT NULL)",
         .zorv = {.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::keep}},
        // The local Zorvs taking part, each of which may list and sign for the session.
        {.name = "p2p_session_zorvs",
         .create = "CREATE TABLE IF NOT EXISTS p2p_session_zorvs (session_id TEXT NOT NULL, zorv_id TEXT NOT NULL,"
                   " PRIMARY KEY (session_id, zorv_id))",
         .zorv = {.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::keep}},
        {.name = "p2p_conversations",
         .create = "CREATE TABLE IF NOT EXISTS p2p_conversations (conversation_id TEXT PRIMARY KEY,"
                   " session_id TEXT NOT NULL, zorv_id TEXT NOT NULL, created_unix INTEGER NOT NULL)",
         .zorv = {.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::keep}},
        // speaker_kind: "user", "local" or "remote"; a remote turn keeps the
        // block's signature, so the same block is never taken twice.
        {.name = "p2p_turns",
         .create = "CREATE TABLE IF NOT EXISTS p2p_turns (conversation_id TEXT NOT NULL, turn_number INTEGER NOT NULL,"
                   " zorv_id TEXT NOT NULL, speaker_kind TEXT NOT NULL, speaker_id TEXT NOT NULL,"
                   " speaker_name TEXT NOT NULL, message TEXT NOT NULL, voice_model TEXT NOT NULL,"
                   " timestamp INTEGER NOT NULL, block_signature TEXT, PRIMARY KEY (conversation_id, turn_number),"
                   " UNIQUE (conversation_id, block_signature))",
         .zorv = {.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::keep}},
        // Each block taken from a peer, by when this side took it: what the
        // peers' budgets are counted against.
        {.name = "p2p_intake",
         .create = "CREATE TABLE IF NOT EXISTS p2p_intake (conversation_id TEXT NOT NULL, zorv_id TEXT NOT NULL,"
                   " sender TEXT NOT NULL, bytes INTEGER NOT NULL, received_unix INTEGER NOT NULL)",
         .zorv = {.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::keep}},
        // Which conversation of a remote sender each conversation here hears:
        // one for one, set by the first block that names it.
        {.name = "p2p_conversation_links",
         .create = "CREATE TABLE IF NOT EXISTS p2p_conversation_links (conversation_id TEXT NOT NULL,"
                   " session_id TEXT NOT NULL, zorv_id TEXT NOT NULL, sender TEXT NOT NULL,"
                   " sender_conversation_id TEXT NOT NULL, PRIMARY KEY (conversation_id, sender),"
                   " UNIQUE (session_id, sender, sender_conversation_id))",
         .zorv = {.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::keep}},
    };
    return tables;
}

}  // namespace zorvs::backend
