// The open sessions' table: provisional blocks, gone when their Zorv is reset;
// and the recent sends' answers, for a resend.
#include "storage/tables.hpp"

namespace zorvs::backend {

const std::vector<TableSchema>& chat_tables() {
    static const std::vector<TableSchema> tables = {
        {.name = "session_blocks",
         .create = "CREATE TABLE IF NOT EXISTS session_blocks (zorv_id TEXT NOT NULL, block_number INTEGER NOT NULL,"
                   " kind TEXT NOT NULL, sealed_content BLOB NOT NULL, created_unix INTEGER NOT NULL,"
                   " PRIMARY KEY (zorv_id, block_number))",
         .sealed = {{"sealed_content", "session_block", {"zorv_id", "block_number"}}},
         .zorv = {.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::erase}},
        // The answers of the last minutes' sends by request key, for a resent send.
        {.name = "chat_resends",
         .create = "CREATE TABLE IF NOT EXISTS chat_resends (request_key TEXT PRIMARY KEY, zorv_id TEXT NOT NULL,"
                   " sealed_answer BLOB NOT NULL, created_unix INTEGER NOT NULL)",
         .sealed = {{"sealed_answer", "chat_resend", {"request_key"}}},
         .zorv = {.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::erase}},
    };
    return tables;
}

}  // namespace zorvs::backend
