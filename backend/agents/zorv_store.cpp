#include "agents/zorv_store.hpp"

#include "storage/files.hpp"

namespace zorvs::backend {

namespace fs = std::filesystem;

const std::vector<std::string>& zorv_record_keys() {
    static const std::vector<std::string> keys = {
        "zorv_id", "name", "ai_provider", "ai_model", "genesis_prompt", "favorite_color", "voice_model",
        "tts_enabled", "creator", "birth_timestamp", "home_blockchain", "created_at", "trust_score",
        "memory_blocks_count", "friends_count", "total_relationships", "best_friend", "close_friends",
        "acquaintances", "strangers", "highest_trust", "lowest_trust", "total_messages_sent",
        "total_messages_received", "total_collaborations", "successful_joint_tasks", "failed_joint_tasks",
        "avg_reliability", "avg_honesty", "avg_responsiveness", "avg_compatibility", "status", "nft_category_id",
        "mint_txid", "recipient_address", "public_key", "genesis_block_hash", "commitment", "bcmr_uri",
        "avatar_ipfs_cid", "avatar_url", "avatar_local_path", "network", "block_breakdown", "wallet_address",
        "wallet_owner_pubkey", "wallet_zorv_pubkey", "wallet_owner_q_address"};
    return keys;
}

fs::path zorvs_directory(const Session& session) { return session.paths.directory / "zorvs"; }

fs::path zorv_directory(const Session& session, const std::string& zorv_id) {
    return zorvs_directory(session) / hashed_name("zorv", zorv_id);
}

Result<bool> zorv_exists(Database& db, const std::string& zorv_id) {
    auto select = db.prepare("SELECT 1 FROM zorvs WHERE zorv_id = ? AND state = 'active'");
    if (!select) return fail(select.error());
    select.value().bind(1, zorv_id);
    auto row = select.value().step();
    if (!row) return fail(row.error());
    return row.value();
}

namespace {

Result<json> assemble(const Session& session, const std::string& zorv_id, const std::string& stored,
                      const std::optional<Blob>& genesis_sealed) {
    json record = json::parse(stored, nullptr, false);
    if (!record.is_object()) return fail("Stored record of " + zorv_id + " is damaged");
    if (genesis_sealed) {
        auto prompt = decrypt_secret(session.key, *genesis_sealed, make_label("genesis", {zorv_id}));
        if (!prompt) return fail(prompt.error());
        record["genesis_prompt"] = prompt.value().reveal();
    }
    // Files are kept by name inside the Zorv's directory, so a moved data
    // directory still finds them.
    if (auto file = record.find("avatar_file"); file != record.end() && file->is_string()) {
        record["avatar_local_path"] = (zorv_directory(session, zorv_id) / file->get<std::string>()).string();
    }
    auto count = session.db->prepare("SELECT COUNT(*) FROM memory_blocks WHERE zorv_id = ?");
    if (!count) return fail(count.error());
    count.value().bind(1, zorv_id);
    if (auto row = count.value().step(); row && row.value()) record["memory_blocks_count"] = count.value().integer(0);
    json output = json::object();
    for (const std::string& key : zorv_record_keys()) {
        auto found = record.find(key);
        output[key] = found == record.end() ? json(nullptr) : *found;
    }
    return output;
}

}  // namespace

Result<json> load_zorv_record(const Session& session, const std::string& zorv_id) {
    auto select = session.db->prepare("SELECT record, genesis_sealed FROM zorvs WHERE zorv_id = ?");
    if (!select) return fail(select.error());
    select.value().bind(1, zorv_id);
    auto row = select.value().step();
    if (!row) return fail(row.error());
    if (!row.value()) return fail(kZorvNotFound);
    std::optional<Blob> sealed;
    if (!select.value().is_null(1)) sealed = select.value().blob(1);
    return assemble(session, zorv_id, select.value().text(0), sealed);
}

Result<std::vector<json>> load_all_zorv_records(const Session& session) {
    struct Row {
        std::string zorv_id, record;
        std::optional<Blob> sealed;
    };
    std::vector<Row> rows;
    {
        auto select = session.db->prepare(
            "SELECT zorv_id, record, genesis_sealed FROM zorvs WHERE state = 'active' ORDER BY created_unix, rowid");
        if (!select) return fail(select.error());
        while (true) {
            auto row = select.value().step();
            if (!row) return fail(row.error());
            if (!row.value()) break;
            Row item{select.value().text(0), select.value().text(1), std::nullopt};
            if (!select.value().is_null(2)) item.sealed = select.value().blob(2);
            rows.push_back(std::move(item));
        }
    }
    std::vector<json> records;
    for (const Row& row : rows) {
        auto record = assemble(session, row.zorv_id, row.record, row.sealed);
        if (!record) return fail(record.error());
        records.push_back(std::move(record).value());
    }
    return records;
}

}  // namespace zorvs::backend
