// The provider keys' table.
#include "storage/tables.hpp"

namespace zorvs::backend {

// The primary key allows one key for each provider. The sealed entry must match the label
// save_api_key() seals with.
const std::vector<TableSchema>& api_key_tables() {
    static const std::vector<TableSchema> tables = {
        {.name = "api_keys",
         .create = "CREATE TABLE IF NOT EXISTS api_keys (provider TEXT PRIMARY KEY, sealed BLOB NOT NULL,"
                   " saved_unix INTEGER NOT NULL)",
         .sealed = {{"sealed", "api_key", {"provider"}}}},
    };
    return tables;
}

}  // namespace zorvs::backend
