// The accounts domain's tables: preferences that need no password.
#include "storage/tables.hpp"

namespace zorvs::backend {

const std::vector<TableSchema>& account_tables() {
    static const std::vector<TableSchema> tables = {
        {.name = "preferences",
         .create = "CREATE TABLE IF NOT EXISTS preferences (name TEXT PRIMARY KEY, value TEXT NOT NULL)"},
        {.name = "tutorials_seen",
         .create = "CREATE TABLE IF NOT EXISTS tutorials_seen (tab_name TEXT PRIMARY KEY,"
                   " seen_unix INTEGER NOT NULL)"},
    };
    return tables;
}

}  // namespace zorvs::backend
