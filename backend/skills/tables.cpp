// A Zorv's skill list, one document per Zorv. Not secret: the skills commands
// carry no password, so nothing here is sealed.
#include "storage/tables.hpp"

namespace zorvs::backend {

const std::vector<TableSchema>& skill_tables() {
    static const std::vector<TableSchema> tables = {
        {.name = "zorv_skills",
         .create = "CREATE TABLE IF NOT EXISTS zorv_skills (zorv_id TEXT PRIMARY KEY, document TEXT NOT NULL,"
                   " last_updated TEXT NOT NULL)",
         .zorv = {.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::keep}},
    };
    return tables;
}

}  // namespace zorvs::backend
