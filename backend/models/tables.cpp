// Each Zorv's model state and the user's decision settings. None of it is
// sealed: the commands that read or change it carry no password.
#include "storage/tables.hpp"

namespace zorvs::backend {

namespace {

// What a Zorv learnt about its models goes with a reset; the genesis model is
// read again from its record.
constexpr ZorvRows kModelState{.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::erase};

}  // namespace

const std::vector<TableSchema>& model_tables() {
    static const std::vector<TableSchema> tables = {
        {.name = "model_state",
         .create = "CREATE TABLE IF NOT EXISTS model_state (zorv_id TEXT PRIMARY KEY, genesis_model TEXT,"
                   " override_model TEXT, locked INTEGER NOT NULL DEFAULT 0, locked_to TEXT,"
                   " revolver INTEGER NOT NULL DEFAULT 0, revolver_pool TEXT NOT NULL DEFAULT '[]',"
                   " autonomous INTEGER NOT NULL DEFAULT 0, autonomous_pool TEXT NOT NULL DEFAULT '[]',"
                   " updated_unix INTEGER NOT NULL)",
         .zorv = kModelState},
        {.name = "model_preferences",
         .create = "CREATE TABLE IF NOT EXISTS model_preferences (zorv_id TEXT NOT NULL, task_type TEXT NOT NULL,"
                   " model TEXT NOT NULL, reason TEXT, set_unix INTEGER, PRIMARY KEY (zorv_id, task_type))",
         .zorv = kModelState},
        {.name = "decision_config",
         .create = "CREATE TABLE IF NOT EXISTS decision_config (key TEXT PRIMARY KEY, value TEXT NOT NULL)"},
    };
    return tables;
}

}  // namespace zorvs::backend
