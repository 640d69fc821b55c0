/*
 * Drives all schema work from one flattened list of table declarations: creating and upgrading
 * tables, re-encrypting sealed columns and deleting one Zorv's rows. The newest migration in that
 * list sets the schema version, and comparing it with the number stored in the database decides
 * whether ensure_schema refuses, only creates tables, or upgrades. reseal_all and erase_zorv_rows
 * open no transaction, so an error part-way is undone only by the caller's rollback.
 */
#include "storage/schema.hpp"

#include <algorithm>

#include "storage/crypto.hpp"
#include "storage/tables.hpp"

namespace zorvs::backend {

namespace {

// The password record: read by every unlock, so it belongs to storage itself.
const std::vector<TableSchema>& storage_tables() {
    static const std::vector<TableSchema> tables = {
        {.name = "account",
         .create = "CREATE TABLE IF NOT EXISTS account ("
                   " singleton INTEGER PRIMARY KEY CHECK (singleton = 1), user_id TEXT NOT NULL, salt BLOB NOT NULL,"
                   " opslimit INTEGER NOT NULL, memlimit INTEGER NOT NULL, verifier BLOB NOT NULL,"
                   " created_unix INTEGER NOT NULL, password_changed_unix INTEGER)"},
    };
    return tables;
}

// SQLite reports 0 for a new database, so every migration numbered from 1 up still runs on it.
Result<int> user_version(Database& db) {
    Statement statement = TRY(db.prepare("PRAGMA user_version"));
    const bool row = TRY(statement.step());
    return row ? static_cast<int>(statement.integer(0)) : 0;
}

Status refuse_newer(int version) {
    return fail("The account was saved by a newer version of Zorvs (data version " + std::to_string(version) +
                ", this version reads up to " + std::to_string(schema_version()) + ")");
}

Status create_tables(Database& db) {
    for (const TableSchema& table : registered_tables()) TRY(db.execute(table.create));
    return success();
}

// Steps run in version order across all tables: from 2 with a newest version of 4, every step of 3
// runs before any of 4. The stored number is written last, so a failed step returns before the
// database claims the new version.
Status upgrade(Database& db, int from) {
    TRY(create_tables(db));
    for (int version = from + 1; version <= schema_version(); ++version) {
        for (const TableSchema& table : registered_tables()) {
            for (const Migration& migration : table.migrations) {
                if (migration.version == version) TRY(db.execute(migration.sql));
            }
        }
    }
    const std::string set_version = "PRAGMA user_version = " + std::to_string(schema_version());
    return db.execute(set_version.c_str());
}

}  // namespace

const std::vector<TableSchema>& registered_tables() {
    static const std::vector<TableSchema> tables = [] {
        std::vector<TableSchema> all;
        // Order matters: tables are created front to back and cleared back to front, so one that
        // refers to another belongs after it.
        for (const auto* group : {&storage_tables(), &account_tables(), &api_key_tables(), &zorv_tables(),
                                  &chat_tables(), &model_tables(), &memory_tables(), &voice_tables(), &skill_tables(),
                                  &game_tables(), &relationship_tables(), &wallet_tables(), &p2p_tables()}) {
            all.insert(all.end(), group->begin(), group->end());
        }
        return all;
    }();
    return tables;
}

int schema_version() {
    static const int version = [] {
        int newest = 0;
        for (const TableSchema& table : registered_tables()) {
            for (const Migration& migration : table.migrations) newest = std::max(newest, migration.version);
        }
        return newest;
    }();
    return version;
}

Status ensure_schema(Database& db) {
    const int version = TRY(user_version(db));
    if (version > schema_version()) return refuse_newer(version);
    // A table declared without a migration does not raise the version, so missing tables are
    // created here too.
    if (version == schema_version()) return create_tables(db);
    // SQLite does not nest BEGIN, so the upgrade joins the caller's transaction and the caller
    // commits it.
    if (db.in_transaction()) return upgrade(db, version);
    Transaction transaction(db);
    TRY(transaction.begin());
    // Another connection may have upgraded it while this one waited for the lock.
    const int locked_version = TRY(user_version(db));
    if (locked_version > schema_version()) return refuse_newer(locked_version);
    TRY(upgrade(db, locked_version));
    return transaction.commit();
}

// Parts "ab" and "c" under kind "k" give "k:2:ab:1:c", while "a" and "bc" give "k:1:a:2:bc"; plain
// joining would make them equal. Changing this format would make values already sealed unreadable.
std::string make_label(std::string_view kind, const std::vector<std::string>& parts) {
    std::string label(kind);
    for (const std::string& part : parts) {
        label += ':';
        label += std::to_string(part.size());
        label += ':';
        label += part;
    }
    return label;
}

Result<int> reseal_all(Database& db, const GuardedKey& old_key, const GuardedKey& new_key) {
    int count = 0;
    for (const TableSchema& table : registered_tables()) {
        for (const SealedColumn& sealed : table.sealed) {
            // Identifiers come from the declarations above, never from a request.
            std::string select = "SELECT rowid";
            for (const char* column : sealed.label_columns) select += std::string(", ") + column;
            select += std::string(", ") + sealed.column + " FROM " + table.name + " WHERE " + sealed.column +
                      " IS NOT NULL";
            const std::string update = std::string("UPDATE ") + table.name + " SET " + sealed.column +
                                       " = ? WHERE rowid = ?";
            struct Item {
                std::int64_t rowid;
                Blob sealed;
            };
            // Every row of the column is read and re-encrypted before the first update; the inner
            // block ends the select, so the table never changes under an open cursor.
            std::vector<Item> items;
            {
                Statement rows = TRY(db.prepare(select));
                const int parts = static_cast<int>(sealed.label_columns.size());
                while (TRY(rows.step())) {
                    std::vector<std::string> label_parts;
                    // Column 0 is the rowid and the labels follow, so with two label columns the
                    // sealed value is column 3.
                    for (int i = 0; i < parts; ++i) label_parts.push_back(rows.text(1 + i));
                    const std::string label = make_label(sealed.kind, label_parts);
                    auto plain = decrypt_secret(old_key, rows.blob(1 + parts), label);
                    if (!plain) return fail("A stored secret could not be decrypted; nothing was changed");
                    items.push_back({rows.integer(0), encrypt_secret(new_key, plain.value().reveal(), label)});
                }
            }
            for (const Item& item : items) {
                Statement statement = TRY(db.prepare(update));
                statement.bind(1, item.sealed).bind(2, item.rowid);
                TRY(statement.run());
                // Counts values, not rows: a row with two sealed columns adds 2, and a NULL column
                // adds nothing.
                ++count;
            }
        }
    }
    return count;
}

Status erase_zorv_rows(Database& db, const std::string& zorv_id, ZorvErasure erasure) {
    const auto& tables = registered_tables();
    // Later tables may refer to earlier ones, so they are cleared first.
    for (auto table = tables.rbegin(); table != tables.rend(); ++table) {
        const ZorvRows& rule = table->zorv;
        if (rule.column == nullptr) continue;
        std::string sql = std::string("DELETE FROM ") + table->name + " WHERE " + rule.column + " = ?";
        if (erasure == ZorvErasure::deletion) {
            if (rule.on_delete == OnDelete::keep) continue;
        } else {
            if (rule.on_reset == OnReset::keep) continue;
            // The parentheses keep an OR in the condition from escaping the NOT. Where the
            // condition is NULL, so is its negation, and the row stays.
            if (rule.kept_on_reset != nullptr) sql += std::string(" AND NOT (") + rule.kept_on_reset + ")";
        }
        Statement statement = TRY(db.prepare(sql));
        statement.bind(1, zorv_id);
        TRY(statement.run());
    }
    return success();
}

}  // namespace zorvs::backend
