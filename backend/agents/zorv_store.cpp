/*
 * Turns the stored row of a Zorv into the record handed to callers. The row's JSON text is parsed,
 * the sealed genesis prompt is opened, the avatar path and block count are worked out afresh, and
 * the result is cut to a fixed list of keys. The single and the list loader both end in the same
 * assembling step, so their records have one shape. They differ in what they select: the list
 * takes active Zorvs only, the single loader a row in any state.
 */
#include "agents/zorv_store.hpp"

#include "storage/files.hpp"
#include "storage/json_text.hpp"

namespace zorvs::backend {

namespace fs = std::filesystem;

// This list decides what leaves the store: a stored key that is not named here is dropped from the
// output. avatar_file is such a key, and only the path made from it goes out. The list is built
// once and the reference stays valid for the life of the program.
const std::vector<std::string>& zorv_record_keys() {
    static const std::vector<std::string> keys = {"zorv_id",
                                                  "name",
                                                  "ai_provider",
                                                  "ai_model",
                                                  "genesis_prompt",
                                                  "favorite_color",
                                                  "voice_model",
                                                  "tts_enabled",
                                                  "creator",
                                                  "birth_timestamp",
                                                  "home_blockchain",
                                                  "created_at",
                                                  "trust_score",
                                                  "memory_blocks_count",
                                                  "friends_count",
                                                  "total_relationships",
                                                  "best_friend",
                                                  "close_friends",
                                                  "acquaintances",
                                                  "strangers",
                                                  "highest_trust",
                                                  "lowest_trust",
                                                  "total_messages_sent",
                                                  "total_messages_received",
                                                  "total_collaborations",
                                                  "successful_joint_tasks",
                                                  "failed_joint_tasks",
                                                  "avg_reliability",
                                                  "avg_honesty",
                                                  "avg_responsiveness",
                                                  "avg_compatibility",
                                                  "status",
                                                  "nft_category_id",
                                                  "mint_txid",
                                                  "recipient_address",
                                                  "public_key",
                                                  "genesis_block_hash",
                                                  "commitment",
                                                  "bcmr_uri",
                                                  "avatar_ipfs_cid",
                                                  "avatar_url",
                                                  "avatar_local_path",
                                                  "network",
                                                  "block_breakdown",
                                                  "wallet_address",
                                                  "wallet_owner_pubkey",
                                                  "wallet_zorv_pubkey",
                                                  "wallet_owner_q_address"};
    return keys;
}

fs::path zorvs_directory(const Session& session) { return session.paths.directory / "zorvs"; }

// The id enters the path only through its hash, so its own characters need not be fit for a
// directory name.
fs::path zorv_directory(const Session& session, const std::string& zorv_id) {
    return zorvs_directory(session) / hashed_name("zorv", zorv_id);
}

// The answer is whether step found a row; the selected 1 is never read.
Result<bool> zorv_exists(Database& db, const std::string& zorv_id) {
    auto select = TRY(db.prepare("SELECT 1 FROM zorvs WHERE zorv_id = ? AND state = 'active'"));
    select.bind(1, zorv_id);
    auto row = TRY(select.step());
    return row;
}

namespace {

Result<json> assemble(const Session& session, const std::string& zorv_id, const std::string& stored,
                      const std::optional<Blob>& genesis_sealed) {
    std::optional<json> parsed = parse_json_text(stored);
    // Text that parses to an array or a bare value is refused as well, since everything below
    // looks up and sets keys.
    if (!parsed || !parsed->is_object()) return fail("Stored record of " + zorv_id + " is damaged");
    json& record = *parsed;
    // Without a sealed prompt the record keeps whatever genesis_prompt its JSON holds, or null if
    // it has none.
    if (genesis_sealed) {
        auto prompt = TRY(decrypt_secret(session.key, *genesis_sealed, make_label("genesis", {zorv_id})));
        record["genesis_prompt"] = prompt.reveal();
    }
    // Files are kept by name inside the Zorv's directory, so a moved data
    // directory still finds them.
    if (auto file = record.find("avatar_file"); file != record.end() && file->is_string()) {
        // Replaces any path stored in the JSON. A record without avatar_file keeps the
        // avatar_local_path it was stored with.
        record["avatar_local_path"] = (zorv_directory(session, zorv_id) / file->get<std::string>()).string();
    }
    // Counted from the chain's own rows, which include the genesis block at height 0: a Zorv with
    // four later blocks reports 5. The number overrides the one in the JSON, which stays in place
    // only if the step fails.
    auto count = TRY(session.db->prepare("SELECT COUNT(*) FROM memory_blocks WHERE zorv_id = ?"));
    count.bind(1, zorv_id);
    if (auto row = count.step(); row && row.value()) record["memory_blocks_count"] = count.integer(0);
    json output = json::object();
    // Going through the list rather than the record gives every key a place in the output, with
    // null for those the record lacks.
    for (const std::string& key : zorv_record_keys()) {
        auto found = record.find(key);
        output[key] = found == record.end() ? json(nullptr) : *found;
    }
    return output;
}

}  // namespace

// Does not look at the state, so a caller that wants active Zorvs only has to ask zorv_exists
// first.
Result<json> load_zorv_record(const Session& session, const std::string& zorv_id) {
    auto select = TRY(session.db->prepare("SELECT record, genesis_sealed FROM zorvs WHERE zorv_id = ?"));
    select.bind(1, zorv_id);
    auto row = TRY(select.step());
    if (!row) return fail(kZorvNotFound);
    // Kept optional so that a NULL column reaches assemble as "no sealed prompt" and is not passed
    // to decryption as an empty blob.
    std::optional<Blob> sealed;
    if (!select.is_null(1)) sealed = select.blob(1);
    return assemble(session, zorv_id, select.text(0), sealed);
}

Result<std::vector<json>> load_all_zorv_records(const Session& session) {
    struct Row {
        std::string zorv_id, record;
        std::optional<Blob> sealed;
    };
    // The rows are copied out first and the inner block ends the select, so no listing is still
    // open when assemble runs its own count on the same connection.
    std::vector<Row> rows;
    {
        // Creation times are whole seconds, so rowid settles the order of Zorvs created within the
        // same one.
        auto select = TRY(session.db->prepare(
            "SELECT zorv_id, record, genesis_sealed FROM zorvs WHERE state = 'active' ORDER BY created_unix, rowid"));
        while (true) {
            auto row = TRY(select.step());
            if (!row) break;
            Row item{select.text(0), select.text(1), std::nullopt};
            if (!select.is_null(2)) item.sealed = select.blob(2);
            rows.push_back(std::move(item));
        }
    }
    std::vector<json> records;
    for (const Row& row : rows) {
        // A single damaged record, or a prompt that does not open, fails the whole list; nothing
        // is skipped silently.
        auto record = TRY(assemble(session, row.zorv_id, row.record, row.sealed));
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace zorvs::backend
