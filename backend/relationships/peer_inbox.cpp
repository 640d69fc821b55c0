#include "relationships/peer_inbox.hpp"

#include <cstdio>

#include "agents/zorv_store.hpp"
#include "storage/clock.hpp"
#include "storage/files.hpp"

namespace zorvs::backend::relationships {

namespace {

const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS directory (commitment TEXT PRIMARY KEY, user_id TEXT NOT NULL,"
    " zorv_id TEXT NOT NULL, name TEXT NOT NULL, updated_unix INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS introductions (relay_id TEXT PRIMARY KEY, to_commitment TEXT NOT NULL,"
    " to_user_id TEXT NOT NULL, to_zorv_id TEXT NOT NULL, to_name TEXT NOT NULL, from_commitment TEXT NOT NULL,"
    " from_user_id TEXT NOT NULL, from_zorv_id TEXT NOT NULL, from_name TEXT NOT NULL, message TEXT NOT NULL,"
    " created_unix INTEGER NOT NULL, status TEXT NOT NULL, answered_unix INTEGER,"
    " sender_synced INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS introductions_to ON introductions (to_user_id, to_zorv_id, status)",
    "CREATE INDEX IF NOT EXISTS introductions_from ON introductions (from_user_id, from_zorv_id, status)",
};

std::string text_member(const nlohmann::json& record, const char* key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::string commitment_of(const nlohmann::json& record) {
    std::string commitment = text_member(record, "commitment");
    return commitment.empty() ? text_member(record, "genesis_block_hash") : commitment;
}

Result<std::unique_ptr<Database>> open_peer_inbox(const Settings& settings) {
    if (settings.data_root.empty()) return fail("No data directory: neither XDG_DATA_HOME nor HOME is set");
    TRY(ensure_private_directory(settings.data_root));
    const auto directory_path = settings.data_root / "peers";
    TRY(ensure_private_directory(directory_path));
    auto db = TRY(Database::open(directory_path / "inbox.sqlite", true));
    for (const char* statement : kSchema) TRY(db->execute(statement));
    return db;
}

Status publish_zorv(Database& inbox, const LocalZorv& zorv) {
    if (zorv.commitment.empty()) return success();
    auto upsert = TRY(inbox.prepare(
        "INSERT INTO directory (commitment, user_id, zorv_id, name, updated_unix) VALUES (?, ?, ?, ?, ?)"
        " ON CONFLICT (commitment) DO UPDATE SET name = excluded.name, updated_unix = excluded.updated_unix"
        " WHERE directory.user_id = excluded.user_id AND directory.zorv_id = excluded.zorv_id"));
    upsert.bind(1, zorv.commitment).bind(2, zorv.user_id).bind(3, zorv.zorv_id).bind(4, zorv.name).bind(5, now_unix());
    return upsert.run();
}

Status publish_account_zorvs(const Settings& settings, const Session& session) {
    // The records may hold a sealed prompt: only an unlocked account reads them.
    if (session.key.empty()) return success();
    const std::vector<nlohmann::json> records = TRY(load_all_zorv_records(session));
    auto inbox = TRY(open_peer_inbox(settings));
    for (const nlohmann::json& record : records) {
        TRY(publish_zorv(*inbox, {commitment_of(record), session.user_id, text_member(record, "zorv_id"),
                                  text_member(record, "name")}));
    }
    return success();
}

Result<std::optional<LocalZorv>> find_local_zorv(Database& inbox, const std::string& commitment) {
    auto select = TRY(inbox.prepare("SELECT commitment, user_id, zorv_id, name FROM directory WHERE commitment = ?"));
    select.bind(1, commitment);
    if (!TRY(select.step())) return std::optional<LocalZorv>();
    return std::optional<LocalZorv>(LocalZorv{select.text(0), select.text(1), select.text(2), select.text(3)});
}

Result<std::vector<LocalZorv>> directory(Database& inbox) {
    auto select = TRY(inbox.prepare("SELECT commitment, user_id, zorv_id, name FROM directory ORDER BY commitment"));
    std::vector<LocalZorv> zorvs;
    while (TRY(select.step())) zorvs.push_back({select.text(0), select.text(1), select.text(2), select.text(3)});
    return zorvs;
}

}  // namespace zorvs::backend::relationships
