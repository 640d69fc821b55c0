// The tables of an account's database. Each domain declares its own tables
// beside its handlers (see storage/tables.hpp); storage walks all of them, so
// a new table is created, re-sealed on a password change and cleared with its
// Zorv without any other code having to learn of it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "storage/database.hpp"
#include "storage/guarded_key.hpp"

namespace zorvs::backend {

// A column holding a value sealed with the account's key. The value's
// additional data is `kind` followed by the row's values of `label_columns`.
struct SealedColumn {
    const char* column;
    const char* kind;
    std::vector<const char*> label_columns;
};

// What becomes of a table's rows of one Zorv when that Zorv is deleted or reset.
enum class OnDelete { erase, keep };
enum class OnReset { keep, erase };

struct ZorvRows {
    const char* column = nullptr;  // the column naming the Zorv; none when the table holds no Zorv's rows
    OnDelete on_delete = OnDelete::erase;
    OnReset on_reset = OnReset::keep;
    const char* kept_on_reset = nullptr;  // with OnReset::erase: the rows that stay, as an SQL condition
};

// One step towards schema `version`. Steps run after every table has been
// created in its declared (newest) shape, so each must also hold there: an
// index made only when missing, a column added only when absent.
struct Migration {
    int version;
    const char* sql;
};

struct TableSchema {
    const char* name = nullptr;
    const char* create = nullptr;  // CREATE TABLE IF NOT EXISTS ...
    std::vector<SealedColumn> sealed = {};
    ZorvRows zorv = {};
    std::vector<Migration> migrations = {};
};

// Storage's own tables first, then each domain's, in a fixed order.
const std::vector<TableSchema>& registered_tables();

// The version a database has once ensure_schema ran: the newest migration's.
int schema_version();

// Creates missing tables and brings an older database up to schema_version()
// (kept in PRAGMA user_version) in one transaction. A database of a newer
// version is refused and left alone.
Status ensure_schema(Database& db);

// Additional data for a sealed value: a kind and the parts naming its row,
// length-prefixed so no two rows share it.
std::string make_label(std::string_view kind, const std::vector<std::string>& parts);

// Opens every sealed value with `old_key` and seals it again with `new_key`;
// the caller holds the transaction. Returns how many were re-sealed.
Result<int> reseal_all(Database& db, const GuardedKey& old_key, const GuardedKey& new_key);

enum class ZorvErasure { deletion, reset };

// Applies every table's rule to the rows of `zorv_id`; the caller holds the transaction.
Status erase_zorv_rows(Database& db, const std::string& zorv_id, ZorvErasure erasure);

}  // namespace zorvs::backend
