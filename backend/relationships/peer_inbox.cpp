/*
 * Keeps one SQLite file that the accounts on this machine share, holding a directory of local
 * Zorvs keyed by commitment and a table of introductions. open_peer_inbox finds or makes the
 * directory, applies the schema and adds the key column where it is lacking, so the other
 * functions can take an open inbox as ready. Publishing copies name and key out of an unlocked
 * account's own records into the directory. The lookups then read those rows back as LocalZorv
 * without touching an account database.
 */
#include "relationships/peer_inbox.hpp"

#include <cstdio>

#include "agents/zorv_store.hpp"
#include "storage/clock.hpp"
#include "storage/files.hpp"

namespace zorvs::backend::relationships {

namespace {

// These run on each open, so every statement must be harmless when its table or index is already
// there. IF NOT EXISTS leaves an existing table's columns as they are, which is why a new column
// also needs a step like ensure_public_key_column.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS directory (commitment TEXT PRIMARY KEY, user_id TEXT NOT NULL,"
    " zorv_id TEXT NOT NULL, name TEXT NOT NULL, updated_unix INTEGER NOT NULL, public_key TEXT)",
    "CREATE TABLE IF NOT EXISTS introductions (relay_id TEXT PRIMARY KEY, to_commitment TEXT NOT NULL,"
    " to_user_id TEXT NOT NULL, to_zorv_id TEXT NOT NULL, to_name TEXT NOT NULL, from_commitment TEXT NOT NULL,"
    " from_user_id TEXT NOT NULL, from_zorv_id TEXT NOT NULL, from_name TEXT NOT NULL, message TEXT NOT NULL,"
    " created_unix INTEGER NOT NULL, status TEXT NOT NULL, answered_unix INTEGER,"
    " sender_synced INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS introductions_to ON introductions (to_user_id, to_zorv_id, status)",
    "CREATE INDEX IF NOT EXISTS introductions_from ON introductions (from_user_id, from_zorv_id, status)",
};

// A missing member and one that is not a string both read as empty, so an odd record does not
// throw here.
std::string text_member(const nlohmann::json& record, const char* key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Inboxes made before the directory held keys get the column; another
// process may add it at the same moment, which is as good.
Status ensure_public_key_column(Database& inbox) {
    const auto has_column = [&inbox]() -> Result<bool> {
        auto columns = TRY(inbox.prepare("SELECT 1 FROM pragma_table_info('directory') WHERE name = 'public_key'"));
        return columns.step();
    };
    if (TRY(has_column())) return success();
    if (inbox.execute("ALTER TABLE directory ADD COLUMN public_key TEXT")) return success();
    if (TRY(has_column())) return success();
    return fail("The peer directory could not be brought up to date");
}

// Relies on the select order commitment, user_id, zorv_id, name, public_key; both lookups below
// must keep it.
LocalZorv directory_row(const Statement& row) {
    return {row.text(0), row.text(1), row.text(2), row.text(3), row.is_null(4) ? std::string() : row.text(4)};
}

}  // namespace

std::string commitment_of(const nlohmann::json& record) {
    std::string commitment = text_member(record, "commitment");
    return commitment.empty() ? text_member(record, "genesis_block_hash") : commitment;
}

Result<std::unique_ptr<Database>> open_peer_inbox(const Settings& settings) {
    if (settings.data_root.empty()) return fail("No data directory: neither XDG_DATA_HOME nor HOME is set");
    std::filesystem::path directory_path = settings.peer_directory;
    // The data root is created only for the default location; a configured directory is used
    // without it.
    if (directory_path.empty()) {
        TRY(ensure_private_directory(settings.data_root));
        directory_path = settings.data_root / "peers";
    }
    TRY(ensure_private_directory(directory_path));
    auto db = TRY(Database::open(directory_path / "inbox.sqlite", true));
    for (const char* statement : kSchema) TRY(db->execute(statement));
    TRY(ensure_public_key_column(*db));
    return db;
}

Status publish_zorv(Database& inbox, const LocalZorv& zorv) {
    // A Zorv without a commitment has no key to be filed under. It counts as success so that
    // publish_account_zorvs carries on with the remaining records.
    if (zorv.commitment.empty()) return success();
    // When the commitment is already listed, the row changes only if user and Zorv both match;
    // otherwise it stays untouched and the call still succeeds. COALESCE keeps a key already on
    // file when the new record brings none.
    auto upsert = TRY(inbox.prepare(
        "INSERT INTO directory (commitment, user_id, zorv_id, name, updated_unix, public_key) VALUES (?, ?, ?, ?, ?, ?)"
        " ON CONFLICT (commitment) DO UPDATE SET name = excluded.name, updated_unix = excluded.updated_unix,"
        " public_key = COALESCE(excluded.public_key, directory.public_key)"
        " WHERE directory.user_id = excluded.user_id AND directory.zorv_id = excluded.zorv_id"));
    upsert.bind(1, zorv.commitment).bind(2, zorv.user_id).bind(3, zorv.zorv_id).bind(4, zorv.name).bind(5, now_unix());
    // Must be NULL rather than empty text: COALESCE passes over NULL only, so an empty string
    // would wipe a stored key.
    if (zorv.public_key.empty()) upsert.bind_null(6);
    else upsert.bind(6, zorv.public_key);
    return upsert.run();
}

Status publish_account_zorvs(const Settings& settings, const Session& session) {
    // The records may hold a sealed prompt: only an unlocked account reads them.
    if (session.key.empty()) return success();
    // Read before the inbox is opened, so an account whose records fail to load creates or changes
    // nothing there.
    const std::vector<nlohmann::json> records = TRY(load_all_zorv_records(session));
    auto inbox = TRY(open_peer_inbox(settings));
    for (const nlohmann::json& record : records) {
        TRY(publish_zorv(*inbox, {commitment_of(record), session.user_id, text_member(record, "zorv_id"),
                                  text_member(record, "name"), text_member(record, "public_key")}));
    }
    return success();
}

Result<std::optional<LocalZorv>> find_local_zorv(Database& inbox, const std::string& commitment) {
    auto select = TRY(
        inbox.prepare("SELECT commitment, user_id, zorv_id, name, public_key FROM directory WHERE commitment = ?"));
    select.bind(1, commitment);
    // An unknown commitment is a success holding no value; failure is left for database errors.
    if (!TRY(select.step())) return std::optional<LocalZorv>();
    return std::optional<LocalZorv>(directory_row(select));
}

Result<std::vector<LocalZorv>> directory(Database& inbox) {
    auto select = TRY(
        inbox.prepare("SELECT commitment, user_id, zorv_id, name, public_key FROM directory ORDER BY commitment"));
    std::vector<LocalZorv> zorvs;
    while (TRY(select.step())) zorvs.push_back(directory_row(select));
    return zorvs;
}

}  // namespace zorvs::backend::relationships
