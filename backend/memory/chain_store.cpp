/*
 * Keeps a Zorv's memory in two stores: an open session of sealed blocks numbered downwards from
 * -1, which can still be changed, and a permanent hash chain whose heights count upwards.
 * Appending adds to the session; anchoring moves the whole session plus a summary block onto the
 * chain in one transaction, where each block is hashed, signed and sealed again under its new
 * height. Readers turn rows of both stores into JSON records, with plain content for an unlocked
 * reader and ciphertext otherwise. Changes to blocks run inside a transaction, and listeners are
 * told only after the commit. The summary writer is state shared by the whole process and guarded
 * by a mutex.
 */
#include "memory/chain_store.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "agents/zorv_store.hpp"
#include "core/output.hpp"
#include "memory/recall.hpp"
#include "memory/settings.hpp"
#include "memory/watcher.hpp"
#include "storage/clock.hpp"
#include "storage/crypto.hpp"
#include "storage/files.hpp"
#include "storage/json_text.hpp"
#include "storage/schema.hpp"

namespace zorvs::backend {

namespace {

// A resent anchor request finds the session empty; within this long after an
// anchor it gets that anchor's answer instead of a refusal.
constexpr std::int64_t kAnchorRepeatSeconds = 300;
// As wide as a SHA-256 in hex, 64 digits. It fills hash fields where there is nothing to point at:
// no chain tip, or a Merkle root over no hashes.
const std::string kZeroHash(64, '0');

// Sealing and opening must build the same label. This one contains the session number, so a block
// that moves to the chain has to be opened under this label and sealed again under chain_label.
std::string session_label(const std::string& zorv_id, std::int64_t number) {
    return make_label("session_block", {zorv_id, std::to_string(number)});
}
// Takes the height on the chain, not the number the block had in the session.
std::string chain_label(const std::string& zorv_id, std::int64_t height) {
    return make_label("memory_block", {zorv_id, std::to_string(height)});
}
// Relationship updates are sealed separately from the content of the same block, so they carry a
// purpose name of their own in the label.
std::string session_relationships_label(const std::string& zorv_id, std::int64_t number) {
    return make_label("session_relationships", {zorv_id, std::to_string(number)});
}
// Counterpart of session_relationships_label after anchoring; anchor_session opens under that one
// and seals under this one.
std::string chain_relationships_label(const std::string& zorv_id, std::int64_t height) {
    return make_label("chain_relationships", {zorv_id, std::to_string(height)});
}

// Earlier writers stored lower-case kinds; the chain speaks in block types.
std::string block_type_of(const std::string& kind) {
    // Both old names become MESSAGE; other kinds are only upper-cased, so "action" gives ACTION. A
    // type that is already in block form comes back unchanged, which makes it harmless to apply
    // this both when writing and when reading.
    if (kind == "conversation" || kind == "exchange") return "MESSAGE";
    if (kind == "genesis") return "GENESIS";
    std::string upper = kind;
    // The parameter is unsigned because toupper is undefined for negative values, which a plain
    // char can hold for bytes above 127.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return upper;
}

// A string is stored raw, without JSON quotes; everything else becomes one line of JSON.
// content_from_text is the way back, and it returns a raw string as an object with a "message"
// key.
std::string content_text(const json& content) {
    return content.is_string() ? content.get<std::string>() : to_line(content);
}

// Content as stored: an object, or a bare text written before contents were objects.
json content_from_text(const std::string& text) {
    // Text that parses but is no object is wrapped too: a stored 42 comes back as {"message":
    // "42"}, so callers can count on an object.
    auto parsed = parse_json_text(text);
    if (parsed && parsed->is_object()) return std::move(*parsed);
    return json{{"message", text}};
}

// The encoded length from libsodium includes the terminating zero, which sodium_bin2base64 writes
// and the last step drops: 3 bytes need 5 characters of room and give 4.
std::string base64(const unsigned char* data, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

// What a reader gets when the content cannot be opened. The blob is split at the nonce length: the
// first 24 bytes are the nonce, the rest the ciphertext. The length test comes first because the
// subtraction below would wrap round for a shorter blob.
json sealed_view(const Blob& sealed) {
    const std::size_t nonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    if (sealed.size() < nonce) return json{{"error", "Block content is damaged"}};
    return json{{"ciphertext", base64(sealed.data() + nonce, sealed.size() - nonce)},
                {"nonce", base64(sealed.data(), nonce)}};
}

// Turns a missing Zorv into an error of its own, apart from a database failure. Writers call it
// inside their transaction, so the check and the change that follows see the same state.
Status require_zorv(Database& db, const std::string& zorv_id) {
    if (!TRY(zorv_exists(db, zorv_id))) return fail(kZorvNotFound);
    return success();
}

// Unset fields are left out rather than written as null, so add_metadata later copies just what
// was known. With nothing set the result is an empty object, not null.
json metadata_json(const BlockMetadata& metadata) {
    json details = json::object();
    if (metadata.model_used) details["model_used"] = *metadata.model_used;
    if (metadata.input_tokens) details["input_tokens"] = *metadata.input_tokens;
    if (metadata.output_tokens) details["output_tokens"] = *metadata.output_tokens;
    if (metadata.total_tokens) details["total_tokens"] = *metadata.total_tokens;
    return details;
}

// A missing details row, broken JSON and JSON that is no object all end as an empty object.
// Damaged metadata therefore costs a block its model and token fields but does not stop it from
// being listed.
json parse_details(const std::optional<std::string>& text) {
    if (!text) return json::object();
    auto parsed = parse_json_text(*text);
    return parsed && parsed->is_object() ? std::move(*parsed) : json::object();
}

const char* chat_name(ChatKind chat) { return chat == ChatKind::group ? "group" : "individual"; }

// Session numbers run downwards, so the newest block has the smallest: after -1, -2 and -3 comes
// -4. Deleting the newest block frees its number for the next one, while deleting an older one
// leaves a gap. Call it in the same transaction as the insert, or two writers could pick the same
// number.
Result<std::int64_t> next_session_number(Database& db, const std::string& zorv_id) {
    auto select = TRY(
        db.prepare("SELECT MIN(block_number) FROM session_blocks WHERE zorv_id = ? AND block_number < 0"));
    select.bind(1, zorv_id);
    // MIN over no rows still yields one row, holding NULL. That is the empty session, which starts
    // at -1.
    if (TRY(select.step()) && !select.is_null(0)) return select.integer(0) - 1;
    return std::int64_t{-1};
}

// Inside the caller's transaction.
Result<AppendedBlock> insert_session_block(Session& session, const std::string& zorv_id, const std::string& block_type,
                                           const json& content, const BlockMetadata& metadata, ChatKind chat,
                                           std::int64_t timestamp) {
    Database& db = *session.db;
    // The number has to be settled before anything is sealed, because it is part of both labels
    // used below.
    const std::int64_t number = TRY(next_session_number(db, zorv_id));
    auto insert = TRY(db.prepare(
        "INSERT INTO session_blocks (zorv_id, block_number, kind, sealed_content, created_unix) VALUES (?, ?, ?, ?, ?)"));
    insert.bind(1, zorv_id).bind(2, number).bind(3, block_type);
    insert.bind(4, encrypt_secret(session.key, content_text(content), session_label(zorv_id, number)));
    insert.bind(5, timestamp);
    TRY(insert.run());
    auto details = TRY(db.prepare(
        "INSERT INTO session_block_details (zorv_id, block_number, creator, chat, details, relationships_sealed)"
        " VALUES (?, ?, ?, ?, ?, ?)"));
    // A block without a named creator belongs to the user of the session; callers that write for a
    // Zorv must set the creator themselves.
    details.bind(1, zorv_id).bind(2, number).bind(3, metadata.creator.empty() ? session.user_id : metadata.creator);
    details.bind(4, chat_name(chat)).bind(5, to_line(metadata_json(metadata)));
    // No updates at all is stored as NULL, which readers take as absent. An empty object is not
    // null and would be sealed and stored like any other value.
    if (metadata.relationship_updates.is_null()) {
        details.bind_null(6);
    } else {
        details.bind(6, encrypt_secret(session.key, to_line(metadata.relationship_updates),
                                       session_relationships_label(zorv_id, number)));
    }
    TRY(details.run());
    return AppendedBlock{number, timestamp};
}

// ---- block rows ------------------------------------------------------------------

struct SessionRow {
    // Negative, and unique only within the current session: numbering starts again at -1 once the
    // session has been emptied.
    std::int64_t number = 0;
    std::string block_type;
    Blob sealed;
    std::int64_t timestamp = 0;
    // Empty when the block has no details row or no creator in it; session_record and
    // anchor_session then put the session's user in its place.
    std::string creator;
    json details;
    // Still sealed, under session_relationships_label; unset when the column is NULL.
    std::optional<Blob> relationships;
};

// The outer join keeps session blocks that have no details row; an inner join would silently drop
// them from listings and from anchoring.
Result<std::vector<SessionRow>> session_rows(Database& db, const std::string& zorv_id, const char* order) {
    // `order` is one of two constants below, never outside text.
    const std::string sql = std::string(
                                "SELECT s.block_number, s.kind, s.sealed_content, s.created_unix, d.creator, d.details,"
                                " d.relationships_sealed"
                                " FROM session_blocks s LEFT JOIN session_block_details d"
                                " ON d.zorv_id = s.zorv_id AND d.block_number = s.block_number"
                                " WHERE s.zorv_id = ? ORDER BY s.block_number ") +
                            order;
    auto select = TRY(db.prepare(sql));
    select.bind(1, zorv_id);
    std::vector<SessionRow> rows;
    while (TRY(select.step())) {
        SessionRow row{select.integer(0), block_type_of(select.text(1)),        select.blob(2),
                       select.integer(3), select.optional_text(4).value_or(""), parse_details(select.optional_text(5)),
                       std::nullopt};
        // The null test keeps "no updates" apart from a blob, so add_relationships does not try to
        // open something that was never sealed.
        if (!select.is_null(6)) row.relationships = select.blob(6);
        rows.push_back(std::move(row));
    }
    return rows;
}
// Numbers are negative, so the direction looks reversed: ascending order over three blocks gives
// -3, -2, -1, which begins with the latest one.
constexpr const char* kNewestFirst = "ASC";  // -1 is the oldest
constexpr const char* kOldestFirst = "DESC";

// A locked reader and a failed decryption both end in the ciphertext view instead of an error, so
// one damaged block does not make the whole listing fail. Callers that need to tell the outcomes
// apart pass `readable`.
json open_content(const BlockReader& reader, const Blob& sealed, const std::string& label, bool* readable = nullptr) {
    if (readable) *readable = false;
    if (!reader.unlocked) return sealed_view(sealed);
    auto opened = decrypt_secret(reader.session.key, sealed, label);
    if (!opened) return sealed_view(sealed);
    if (readable) *readable = true;
    return content_from_text(opened.value().reveal());
}

// Relationship deltas only with the key; without it they are left out.
void add_relationships(const BlockReader& reader, json& record, const std::optional<Blob>& sealed,
                       const std::string& label) {
    // Every failure on this path just leaves the key out of the record: nothing stored, a locked
    // reader, a blob that does not open, or text that does not parse.
    if (!sealed || !reader.unlocked) return;
    auto opened = decrypt_secret(reader.session.key, *sealed, label);
    if (!opened) return;
    auto parsed = parse_json_text(opened.value().reveal());
    if (parsed) record["relationship_updates"] = std::move(*parsed);
}

// Copies these named keys and no others, so whatever else the stored details contain cannot
// replace fields of the record such as block_hash or creator.
void add_metadata(json& record, const json& details) {
    for (const char* key : {"model_used", "input_tokens", "output_tokens", "total_tokens"}) {
        auto found = details.find(key);
        if (found != details.end()) record[key] = *found;
    }
}

// Gives an open block the same shape as an anchored one. All blocks of a listing get the same
// previous_hash, the tip of the chain passed in by the caller, because they are not linked to one
// another until they are anchored.
json session_record(const BlockReader& reader, const std::string& zorv_id, const SessionRow& row,
                    const std::string& tip_hash) {
    // Hashes the sealed bytes and not the plaintext, so a locked and an unlocked reader compute
    // the same provisional hash. The hash the block gets on the chain is built from other fields
    // and will differ.
    const std::string sealed_hash = sha256_hex(std::string(row.sealed.begin(), row.sealed.end()));
    json record = {{"block_number", row.number},
                   {"block_type", row.block_type},
                   {"timestamp", row.timestamp},
                   {"creator", row.creator.empty() ? reader.session.user_id : row.creator},
                   {"encrypted", true},
                   // Provisional until anchored: a hash of the block as it stands, no signature yet.
                   {"block_hash", sha256_hex(to_line(json{{"zorv_id", zorv_id},
                                                          {"block_number", row.number},
                                                          {"block_type", row.block_type},
                                                          {"timestamp", row.timestamp},
                                                          {"sealed", sealed_hash}}))},
                   {"previous_hash", tip_hash},
                   {"signature", "N/A"},
                   {"merkle_root", "N/A"}};
    add_metadata(record, row.details);
    add_relationships(reader, record, row.relationships, session_relationships_label(zorv_id, row.number));
    record["content"] = open_content(reader, row.sealed, session_label(zorv_id, row.number));
    return record;
}

// The fields from `creator` down come from outer-joined tables. They may be missing for a block
// that has only its row in memory_blocks, and chain_record fills in for them.
struct ChainRow {
    // Counts from 0, so the length of the chain is the height of the tip plus one.
    std::int64_t height = 0;
    std::string previous_hash;
    std::string hash;
    std::string block_type;
    std::int64_t timestamp = 0;
    std::optional<std::string> creator;
    std::optional<std::string> content_hash;
    std::optional<std::string> merkle_root;
    std::optional<std::string> signature;
    json details;
    std::optional<Blob> sealed;
    std::optional<Blob> relationships;
};

// Ends inside the WHERE clause on purpose: callers append " AND ...", an ORDER BY or a LIMIT, and
// number their own parameters from 2 because the Zorv's id is the first.
constexpr const char* kChainSelect =
    "SELECT b.height, b.previous_hash, b.hash, b.kind, b.created_unix, d.creator, d.content_hash, d.merkle_root,"
    " d.signature, d.details, c.sealed_content, d.relationships_sealed FROM memory_blocks b"
    " LEFT JOIN memory_block_details d ON d.zorv_id = b.zorv_id AND d.height = b.height"
    " LEFT JOIN memory_block_contents c ON c.zorv_id = b.zorv_id AND c.height = b.height WHERE b.zorv_id = ?";

// Reads the columns of kChainSelect by position. A column added or moved there must be matched
// here, since nothing checks that the two agree.
ChainRow chain_row(const Statement& s) {
    ChainRow row;
    row.height = s.integer(0);
    row.previous_hash = s.text(1);
    row.hash = s.text(2);
    row.block_type = block_type_of(s.text(3));
    row.timestamp = s.integer(4);
    row.creator = s.optional_text(5);
    row.content_hash = s.optional_text(6);
    row.merkle_root = s.optional_text(7);
    row.signature = s.optional_text(8);
    row.details = parse_details(s.optional_text(9));
    if (!s.is_null(10)) row.sealed = s.blob(10);
    if (!s.is_null(11)) row.relationships = s.blob(11);
    return row;
}

// The genesis block's content is the Zorv's identity, kept in its record.
json genesis_content(const BlockReader& reader, const std::string& zorv_id, bool* encrypted) {
    *encrypted = false;
    // Checked by hand instead of with TRY because this function returns plain JSON. A failed query
    // or a missing Zorv gives an empty object, and the block is still listed.
    auto select = reader.session.db->prepare("SELECT record, genesis_sealed FROM zorvs WHERE zorv_id = ?");
    if (!select) return json::object();
    select.value().bind(1, zorv_id);
    auto row = select.value().step();
    if (!row || !row.value()) return json::object();
    const json record = parse_json_text(select.value().text(0)).value_or(json::object());
    // A key missing from the record comes out as null, so the fields built from it are present for
    // every Zorv whose record was read.
    const auto text = [&](const char* key) -> json {
        auto found = record.find(key);
        return found == record.end() ? json(nullptr) : *found;
    };
    json content = {{"zorv_name", text("name")},
                    {"zorv_id", zorv_id},
                    {"creator", text("creator")},
                    {"birth_timestamp", text("birth_timestamp")},
                    {"favorite_color", text("favorite_color")},
                    {"ai_provider", text("ai_provider")},
                    {"ai_model", text("ai_model")},
                    {"voice_model", text("voice_model")},
                    {"home_blockchain", text("home_blockchain")},
                    {"nft_category_id", text("nft_category_id")},
                    {"mint_txid", text("mint_txid")}};
    // Unlike the fields above, the wallet is left out altogether when there is no address to show.
    if (record.contains("wallet_address") && record["wallet_address"].is_string())
        content["wallet"] = {{"p2sh_address", record["wallet_address"]}};
    json avatar = json::object();
    // Pairs of the name in the record and the name in the avatar object. Values that are not
    // strings are skipped, so a null in the record does not produce an avatar entry.
    for (const auto& [from, to] : {std::pair{"avatar_ipfs_cid", "ipfs_cid"}, std::pair{"avatar_url", "url"}}) {
        if (record.contains(from) && record[from].is_string()) avatar[to] = record[from];
    }
    // The record holds the file relative to the Zorv's directory; readers get the joined path,
    // under both names.
    if (record.contains("avatar_file") && record["avatar_file"].is_string()) {
        const std::string path =
            (zorv_directory(reader.session, zorv_id) / record["avatar_file"].get<std::string>()).string();
        avatar["local_path"] = path;
        avatar["path"] = path;
    }
    if (!avatar.empty()) content["avatar"] = std::move(avatar);
    // A sealed prompt takes precedence over one in the record. A locked reader gets `encrypted`
    // set and no genesis_prompt key at all; an unlocked reader whose key fails to open it gets
    // null. Only when nothing is sealed does the prompt come from the plain record.
    if (!select.value().is_null(1)) {
        *encrypted = true;
        const Blob sealed = select.value().blob(1);
        if (reader.unlocked) {
            auto opened = decrypt_secret(reader.session.key, sealed, make_label("genesis", {zorv_id}));
            content["genesis_prompt"] = opened ? json(opened.value().reveal()) : json(nullptr);
        }
    } else {
        content["genesis_prompt"] = text("genesis_prompt");
    }
    return content;
}

// The stored hash, previous hash and signature are passed on as they are; nothing is recomputed or
// verified here. A missing creator is shown as the session's user, a missing signature or root as
// "N/A".
json chain_record(const BlockReader& reader, const std::string& zorv_id, const ChainRow& row) {
    json record = {{"block_number", row.height},
                   {"block_type", row.block_type},
                   {"timestamp", row.timestamp},
                   {"creator", row.creator.value_or(reader.session.user_id)},
                   {"block_hash", row.hash},
                   {"previous_hash", row.previous_hash},
                   {"signature", row.signature.value_or("N/A")},
                   {"merkle_root", row.merkle_root.value_or("N/A")}};
    // What the block's hash commits to, so anyone can check the hash without the content.
    if (row.content_hash) record["content_hash"] = *row.content_hash;
    add_metadata(record, row.details);
    add_relationships(reader, record, row.relationships, chain_relationships_label(zorv_id, row.height));
    // The order of the cases matters. Sealed content is used whenever there is some, even for a
    // genesis block; only a genesis block without it is rebuilt from the Zorv's record.
    if (row.sealed) {
        record["encrypted"] = true;
        record["content"] = open_content(reader, *row.sealed, chain_label(zorv_id, row.height));
    } else if (row.block_type == "GENESIS") {
        bool encrypted = false;
        record["content"] = genesis_content(reader, zorv_id, &encrypted);
        record["encrypted"] = encrypted;
    } else {
        // A block with neither sealed content nor a record to draw on still gets an empty object,
        // so `content` is present in every chain record.
        record["encrypted"] = false;
        record["content"] = json::object();
    }
    return record;
}

// An empty optional means that the Zorv has no chain at all, not even a genesis block; a database
// failure comes back as an error instead.
Result<std::optional<ChainRow>> chain_tip(Database& db, const std::string& zorv_id) {
    auto select = TRY(db.prepare(std::string(kChainSelect) + " ORDER BY b.height DESC LIMIT 1"));
    select.bind(1, zorv_id);
    if (!TRY(select.step())) return std::optional<ChainRow>();
    return std::optional<ChainRow>(chain_row(select));
}

// ---- signing key -------------------------------------------------------------------

Result<SecretString> signing_secret_key(Session& session, const std::string& zorv_id) {
    // Must run inside the caller's transaction, with the key already confirmed: for a Zorv without
    // an identity key it writes two rows that have to be committed together.
    Database& db = *session.db;
    auto select = TRY(db.prepare("SELECT sealed FROM zorv_secrets WHERE zorv_id = ? AND kind = 'identity_key'"));
    select.bind(1, zorv_id);
    if (TRY(select.step())) {
        // A stored key that will not open is an error and does not fall through to making a new
        // one. A replacement would not match the signatures already made with the old key.
        auto opened = decrypt_secret(session.key, select.blob(0), make_label("zorv_secret", {zorv_id, "identity_key"}));
        if (!opened) return fail("The Zorv's signing key could not be opened");
        // libsodium takes the secret key as a bare pointer and reads a fixed 64 bytes from it, so
        // a shorter value would be read past its end.
        if (opened.value().reveal().size() != crypto_sign_SECRETKEYBYTES)
            return fail("The Zorv's signing key is damaged");
        return std::move(opened).value();
    }
    // A Zorv from before identity keys (an old import, say): it gets one now,
    // sealed like any other, and its record names the public half.
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    SecretBytes secret(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(public_key, secret.data());
    // A view into `secret`, not a copy; it is valid only while that buffer lives, which is to the
    // end of this function.
    const std::string_view secret_view(reinterpret_cast<const char*>(secret.data()), secret.size());
    auto insert = TRY(db.prepare("INSERT INTO zorv_secrets (zorv_id, kind, sealed) VALUES (?, 'identity_key', ?)"));
    insert.bind(1, zorv_id)
        .bind(2, encrypt_secret(session.key, secret_view, make_label("zorv_secret", {zorv_id, "identity_key"})));
    TRY(insert.run());
    // json_set changes this one field and keeps the rest of the record. It shares a transaction
    // with the insert above, so the record cannot name a public key whose secret half was not
    // stored.
    auto record = TRY(db.prepare("UPDATE zorvs SET record = json_set(record, '$.public_key', ?) WHERE zorv_id = ?"));
    record.bind(1, to_hex(public_key, sizeof public_key)).bind(2, zorv_id);
    TRY(record.run());
    // Pointer and length are both passed because the key is raw bytes and may contain zeros, which
    // would end a C string early.
    return SecretString(secret_view.data(), secret_view.size());
}

// Signs the bytes of `message` exactly as given. Anchoring passes the block hash as 64 hex
// characters, so a verifier must check the Ed25519 signature against that text and not against the
// 32 bytes it stands for. The result is 128 hex digits.
std::string sign_hex(const SecretString& secret_key, const std::string& message) {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(secret_key.reveal().data()));
    return to_hex(signature, sizeof signature);
}

// ---- summaries ---------------------------------------------------------------------

std::mutex& summary_mutex() {
    // Made on first use, so it is ready even for a caller that runs while other static objects are
    // still being set up.
    static std::mutex mutex;
    return mutex;
}
// Returns the shared object itself. Hold summary_mutex while reading or assigning through this
// reference.
SummaryWriter& summary_writer() {
    static SummaryWriter writer;
    return writer;
}

// The limit counts bytes, and the ellipsis comes on top of it. With a limit of 160 and a two-byte
// character starting at byte 159, byte 160 is a continuation byte, so the cut moves back to 159
// and the character is dropped whole.
std::string shortened(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
    return text.substr(0, cut) + "…";
}

// Without a model: what was asked and answered, in the session's own words.
SessionSummary plain_extract(const std::vector<json>& blocks) {
    SessionSummary summary;
    std::size_t messages = 0;
    std::size_t actions = 0;
    for (const json& block : blocks) {
        const std::string type = block.value("block_type", "");
        // A block without content is treated as null, which the is_object tests below turn away.
        const json& content = block.contains("content") ? block["content"] : json();
        if (type == "ACTION") {
            ++actions;
            if (content.is_object()) {
                // Action points are added without a limit, but they fill the same list that the
                // message points are measured against further down.
                const std::string action = content.value("action_type", "");
                if (!action.empty()) summary.key_points.push_back("Used " + action);
            }
            continue;
        }
        // Blocks of other types, and contents that are not objects, count towards the total in the
        // text but not as messages or actions.
        if (type != "MESSAGE" || !content.is_object()) continue;
        ++messages;
        // The Zorv's own answers are counted but give no key point; points come from what was said
        // to it, by its owner or by another Zorv.
        if (content.value("message_type", "") == "zorv_to_human") continue;
        const std::string text = block_text(type, content);
        // A message is added only while the list holds fewer than five points, so the earliest
        // messages win when the blocks arrive oldest first.
        if (!text.empty() && summary.key_points.size() < 5) summary.key_points.push_back(shortened(text, 160));
    }
    summary.text = "Session of " + std::to_string(blocks.size()) + " blocks (" + std::to_string(messages) +
                   " messages, " + std::to_string(actions) + " actions).";
    // Names just the first point. Two message blocks whose first point is "Hi" give "Session of 2
    // blocks (2 messages, 0 actions). Topics: Hi".
    if (!summary.key_points.empty()) summary.text += " Topics: " + summary.key_points.front();
    return summary;
}

// Always yields a summary, so anchoring does not depend on a model: no writer set, no result, an
// empty text and an exception all lead to plain_extract.
SessionSummary summarise(const Session& session, const std::string& zorv_id, const std::vector<json>& blocks) {
    SummaryWriter writer;
    {
        // The writer is copied under the lock and called outside it. Calling it while holding the
        // mutex would make set_summary_writer wait for as long as the model takes.
        std::lock_guard lock(summary_mutex());
        writer = summary_writer();
    }
    if (writer) {
        try {
            auto written = writer(session, zorv_id, blocks);
            if (written && !written->text.empty()) return *written;
        } catch (...) {
            // A summary that could not be written falls back to the extract.
        }
    }
    return plain_extract(blocks);
}

// Answers a request that came in twice. The stored reply is returned only if it is recent, still
// parses, and describes the present tip; otherwise the caller goes on to report an empty session.
Result<std::optional<json>> repeated_anchor(Database& db, const std::string& zorv_id) {
    auto select = TRY(db.prepare(
        "SELECT reply FROM memory_anchors WHERE zorv_id = ? AND anchored_unix >= ? ORDER BY last_height DESC LIMIT 1"));
    // The limit is inclusive: an anchor made at second 1000 is still repeated at 1300 and no
    // longer at 1301.
    select.bind(1, zorv_id).bind(2, now_unix() - kAnchorRepeatSeconds);
    if (!TRY(select.step())) return std::optional<json>();
    auto reply = parse_json_text(select.text(0));
    if (!reply || !reply->is_object()) return std::optional<json>();
    // Only while nothing has been anchored since.
    auto tip = TRY(chain_tip(db, zorv_id));
    // The summary is the last block of an anchor, so the tip stands at its height until something
    // else is added. A reply without that field counts as -1, which no chain height equals.
    if (!tip || tip->height != reply->value("summary_block", std::int64_t{-1})) return std::optional<json>();
    (*reply)["repeated"] = true;
    return reply;
}

// A session block read for an update: `found` and `of_type` say whether it
// is there and of the wanted type; only then is its content opened.
struct OpenedSessionBlock {
    bool found = false;
    bool of_type = false;
    json content;
};

// Leaves it to the caller to decide what a missing block or a wrong type means: complete_action
// turns both into errors, replace_newest_reply into a plain false. Only a failed decryption is an
// error here, with the caller's wording.
Result<OpenedSessionBlock> open_session_block(Session& session, Database& db, const std::string& zorv_id,
                                              std::int64_t block_number, const std::string& type,
                                              const char* unreadable) {
    auto select = TRY(
        db.prepare("SELECT kind, sealed_content FROM session_blocks WHERE zorv_id = ? AND block_number = ?"));
    select.bind(1, zorv_id).bind(2, block_number);
    OpenedSessionBlock block;
    block.found = TRY(select.step());
    if (!block.found) return block;
    // Compared before decrypting, so a block of another type is reported as such and not as
    // unreadable.
    block.of_type = block_type_of(select.text(0)) == type;
    if (!block.of_type) return block;
    auto opened = decrypt_secret(session.key, select.blob(1), session_label(zorv_id, block_number));
    if (!opened) return fail(unreadable);
    block.content = content_from_text(opened.value().reveal());
    return block;
}

// Replaces the content in place. The number does not change, so the label stays valid, and the
// timestamp, type and details are left as they were. The caller must hold the transaction in which
// it read the block, or a change made in between would be overwritten.
Status reseal_session_block(Session& session, Database& db, const std::string& zorv_id, std::int64_t block_number,
                            const json& content) {
    auto update = TRY(
        db.prepare("UPDATE session_blocks SET sealed_content = ? WHERE zorv_id = ? AND block_number = ?"));
    update.bind(1, encrypt_secret(session.key, content_text(content), session_label(zorv_id, block_number)));
    update.bind(2, zorv_id).bind(3, block_number);
    return update.run();
}

}  // namespace

// ---- hashing ---------------------------------------------------------------------------

std::string block_hash_of(const std::string& zorv_id, std::int64_t block_number, const std::string& block_type,
                          std::int64_t timestamp, const std::string& creator, const std::string& content_hash,
                          const std::string& merkle_root, const std::string& previous_hash) {
    // Keys in the fixed order of nlohmann's objects (sorted), compact: one text per block.
    return sha256_hex(to_line(json{{"block_number", block_number},
                                   {"block_type", block_type},
                                   {"content_hash", content_hash},
                                   {"creator", creator},
                                   {"merkle_root", merkle_root},
                                   {"previous_hash", previous_hash},
                                   {"timestamp", timestamp},
                                   {"zorv_id", zorv_id}}));
}

// Joins the hex texts of each pair, not their raw bytes, and hashes them; an odd last hash is
// paired with itself. Three hashes a, b, c give H(a+b) and H(c+c), then the hash of those two
// joined. A single hash is its own root.
std::string merkle_root_of(std::vector<std::string> hashes) {
    if (hashes.empty()) return kZeroHash;
    while (hashes.size() > 1) {
        std::vector<std::string> level;
        for (std::size_t i = 0; i < hashes.size(); i += 2) {
            // Refers into `hashes`, which stays untouched until the whole next level has been
            // built.
            const std::string& right = i + 1 < hashes.size() ? hashes[i + 1] : hashes[i];
            level.push_back(sha256_hex(hashes[i] + right));
        }
        hashes = std::move(level);
    }
    return hashes.front();
}

// Applies to the whole process. A summary already being written keeps the writer it copied;
// setting an empty function brings back the plain extract.
void set_summary_writer(SummaryWriter writer) {
    std::lock_guard lock(summary_mutex());
    summary_writer() = std::move(writer);
}

// ---- writing ------------------------------------------------------------------------------

Result<AppendedBlock> append_session_block(Session& session, const std::string& zorv_id, const std::string& block_type,
                                           const json& content, const BlockMetadata& metadata, const Request* origin) {
    // Declared outside the inner block so that the transaction is over before listeners are told,
    // while the number is still at hand for the message and the result.
    AppendedBlock block;
    {
        Database& db = *session.db;
        Transaction transaction(db);
        TRY(transaction.begin());
        // Has to come before the first use of session.key for sealing, and inside the transaction,
        // so that the confirmation holds for the rows written after it.
        TRY(confirm_session_key(session));
        TRY(require_zorv(db, zorv_id));
        block = TRY(insert_session_block(session, zorv_id, block_type_of(block_type), content, metadata,
                                         ChatKind::individual, now_unix()));
        TRY(transaction.commit());
    }
    // Sent only after the commit: a listener that reads the block at once will find it, and a
    // failed write announces nothing.
    notify_chain_changed(session.user_id, zorv_id, "block_added",
                         {{"block_number", block.block_number}, {"block_type", block_type_of(block_type)}}, origin);
    return block;
}

// Stores the question and the answer as two MESSAGE blocks in one transaction, so the session
// cannot end up with one and not the other. Automatic anchoring follows separately, once both are
// stored.
Result<ExchangeResult> append_exchange(Session& session, const std::string& zorv_id, const Exchange& exchange,
                                       const Request* origin) {
    ExchangeResult result;
    {
        Database& db = *session.db;
        Transaction transaction(db);
        TRY(transaction.begin());
        TRY(confirm_session_key(session));
        TRY(require_zorv(db, zorv_id));
        // Both blocks share this time; their order is told by their numbers alone.
        const std::int64_t now = now_unix();
        json message = {{"message_body", exchange.user_message},
                        {"user_message", exchange.user_message},
                        {"message_type", "human_to_zorv"}};
        json reply = {{"user_message", exchange.user_message},
                      {"response", exchange.response},
                      {"message_type", "zorv_to_human"}};
        BlockMetadata owner;
        owner.creator = session.user_id;
        if (exchange.said_by) {
            // Recall and the block browser read user_message as the owner's words.
            message = {{"message_body", exchange.user_message},
                       {"speaker_id", exchange.said_by->id},
                       {"speaker_name", exchange.said_by->name},
                       {"message_type", "zorv_to_zorv"}};
            // The reply names the speaker instead of repeating the words as the owner's, and the
            // message block is credited to that speaker.
            reply.erase("user_message");
            reply["in_reply_to"] = exchange.said_by->name;
            owner.creator = exchange.said_by->id;
        }
        if (exchange.conversation_id) {
            message["conversation_id"] = *exchange.conversation_id;
            reply["conversation_id"] = *exchange.conversation_id;
        }
        if (exchange.extra.is_object()) {
            // Extra fields only fill gaps in the reply: a "response" or "message_type" among them
            // is ignored in favour of the one set above. The message block gets none of them.
            for (const auto& [key, value] : exchange.extra.items()) {
                if (!reply.contains(key)) reply[key] = value;
            }
        }
        result.message = TRY(insert_session_block(session, zorv_id, "MESSAGE", message, owner, exchange.chat, now));
        BlockMetadata zorv = exchange.reply;
        // Set here because insert_session_block would otherwise credit the answer to the user.
        if (zorv.creator.empty()) zorv.creator = zorv_id;
        // Written second, so it gets the lower number: if the newest block was -4, the message
        // becomes -5 and the reply -6. replace_newest_reply relies on the reply being the newest
        // block.
        result.reply = TRY(insert_session_block(session, zorv_id, "MESSAGE", reply, zorv, exchange.chat, now));
        // Runs before the commit and knows both block numbers, so the caller can store rows that
        // stand or fall with the exchange. An error from it returns before anything is committed.
        if (exchange.within_transaction) TRY(exchange.within_transaction(db, result));
        TRY(transaction.commit());
    }
    notify_chain_changed(session.user_id, zorv_id, "block_added",
                         {{"block_number", result.reply.block_number}, {"block_type", "MESSAGE"}}, origin);
    // Must stay outside the block above, since anchor_session opens a transaction of its own. The
    // exchange is already committed by now, so an error from this step does not mean that the
    // exchange was lost.
    if (exchange.auto_anchor == AutoAnchor::with_exchange)
        result.auto_anchor = TRY(anchor_if_due(session, zorv_id, exchange.chat, origin));
    return result;
}

// Records the action before it has a result. The number returned is what complete_action needs to
// find the block again.
Result<AppendedBlock> begin_action(Session& session, const std::string& zorv_id, const ActionStart& start,
                                   const Request* origin) {
    json content = {{"action_type", start.action_type},
                    {"action", start.action},
                    {"parameters", start.parameters.is_null() ? json::object() : start.parameters},
                    {"status", "in_progress"}};
    if (start.cost_estimate) content["cost_estimate"] = *start.cost_estimate;
    BlockMetadata metadata = start.metadata;
    // The action is the Zorv's doing; left empty, the creator would become the session's user.
    if (metadata.creator.empty()) metadata.creator = zorv_id;
    return append_session_block(session, zorv_id, "ACTION", content, metadata, origin);
}

Status complete_action(Session& session, const std::string& zorv_id, std::int64_t block_number, const json& result,
                       const std::string& status, const Request* origin) {
    {
        Database& db = *session.db;
        Transaction transaction(db);
        TRY(transaction.begin());
        TRY(confirm_session_key(session));
        // The block may have left the session while the action was running, by anchoring or
        // deletion; a number without a row is then refused below.
        auto block = TRY(
            open_session_block(session, db, zorv_id, block_number, "ACTION", "The ACTION block could not be opened"));
        if (!block.found) return fail("Session block not found");
        if (!block.of_type) return fail("Not an ACTION block");
        json& content = block.content;
        // Only these two keys are set. The action's type, its parameters and any cost estimate
        // stay as begin_action wrote them.
        content["status"] = status;
        content["result"] = result;
        TRY(reseal_session_block(session, db, zorv_id, block_number, content));
        TRY(transaction.commit());
    }
    notify_chain_changed(session.user_id, zorv_id, "block_updated",
                         {{"block_number", block_number}, {"block_type", "ACTION"}, {"status", status}}, origin);
    return success();
}

// Returns false when the reply is no longer the one the caller means, and an error only when the
// database or the decryption fails. On false nothing has been changed and nobody is notified.
Result<bool> replace_newest_reply(Session& session, const std::string& zorv_id, std::int64_t block_number,
                                  const std::string& expected, const std::string& response, const Request* origin) {
    {
        Database& db = *session.db;
        Transaction transaction(db);
        TRY(transaction.begin());
        TRY(confirm_session_key(session));
        auto newest = TRY(db.prepare("SELECT MIN(block_number) FROM session_blocks WHERE zorv_id = ?"));
        newest.bind(1, zorv_id);
        // The newest block is the one with the lowest number. With blocks down to -6 only -6 may
        // be changed; if a message -7 has arrived since, the answer is false. The check shares the
        // transaction with the update, so no block can slip in between.
        if (!TRY(newest.step()) || newest.is_null(0) || newest.integer(0) != block_number) return false;
        auto block = TRY(
            open_session_block(session, db, zorv_id, block_number, "MESSAGE", "The reply's block could not be opened"));
        if (!block.found || !block.of_type) return false;
        json& content = block.content;
        // The stored text must equal what the caller last saw. This also catches a number that was
        // freed and given to another reply.
        if (!content.is_object() || content.value("message_type", "") != "zorv_to_human" ||
            content.value("response", "") != expected)
            return false;
        content["response"] = response;
        content["interrupted"] = true;
        TRY(reseal_session_block(session, db, zorv_id, block_number, content));
        TRY(transaction.commit());
    }
    notify_chain_changed(session.user_id, zorv_id, "block_updated",
                         {{"block_number", block_number}, {"block_type", "MESSAGE"}}, origin);
    return true;
}

// ---- reading --------------------------------------------------------------------------------

Result<std::int64_t> session_length(Database& db, const std::string& zorv_id) {
    // Counts rows instead of using the lowest number, because deletions leave gaps: blocks -1 and
    // -3 are a session of 2, not 3.
    auto select = TRY(db.prepare("SELECT COUNT(*) FROM session_blocks WHERE zorv_id = ?"));
    select.bind(1, zorv_id);
    return TRY(select.step()) ? select.integer(0) : 0;
}

// Limit and offset apply to the permanent chain only; the open session is returned whole each
// time, newest first.
Result<json> list_blocks(const BlockReader& reader, const std::string& zorv_id, std::int64_t limit,
                         std::int64_t offset) {
    Database& db = *reader.session.db;
    TRY(require_zorv(db, zorv_id));
    // Read on its own because the requested page may not include the tip, while the session blocks
    // need its hash and the reply needs the chain's length.
    auto tip = TRY(chain_tip(db, zorv_id));
    const std::string tip_hash = tip ? tip->hash : kZeroHash;
    json session_blocks = json::array();
    for (const SessionRow& row : TRY(session_rows(db, zorv_id, kNewestFirst)))
        session_blocks.push_back(session_record(reader, zorv_id, row, tip_hash));

    json permanent_blocks = json::array();
    // The offset counts back from the tip: with a tip at height 10, a limit of 3 and an offset of
    // 2 give heights 8, 7 and 6.
    auto select = TRY(db.prepare(std::string(kChainSelect) + " ORDER BY b.height DESC LIMIT ? OFFSET ?"));
    // A negative limit reads all, as in SQLite; a negative offset as none.
    select.bind(1, zorv_id).bind(2, limit).bind(3, std::max<std::int64_t>(offset, 0));
    while (TRY(select.step())) permanent_blocks.push_back(chain_record(reader, zorv_id, chain_row(select)));
    return json{{"success", true},
                {"zorv_id", zorv_id},
                {"session_blocks", std::move(session_blocks)},
                {"permanent_blocks", std::move(permanent_blocks)},
                {"chain_length", tip ? tip->height + 1 : 0},
                {"session_length", TRY(session_length(db, zorv_id))}};
}

// The sign of the number chooses the store: negative numbers are session blocks, 0 and up are
// heights on the chain. An unknown Zorv is not an error here; it gives an empty optional like an
// unknown block.
Result<std::optional<json>> read_block(const BlockReader& reader, const std::string& zorv_id,
                                       std::int64_t block_number) {
    Database& db = *reader.session.db;
    if (block_number < 0) {
        auto tip = TRY(chain_tip(db, zorv_id));
        for (const SessionRow& row : TRY(session_rows(db, zorv_id, kNewestFirst))) {
            if (row.number == block_number)
                return std::optional<json>(session_record(reader, zorv_id, row, tip ? tip->hash : kZeroHash));
        }
        return std::optional<json>();
    }
    auto select = TRY(db.prepare(std::string(kChainSelect) + " AND b.height = ?"));
    select.bind(1, zorv_id).bind(2, block_number);
    if (!TRY(select.step())) return std::optional<json>();
    return std::optional<json>(chain_record(reader, zorv_id, chain_row(select)));
}

// ---- changing the open session -------------------------------------------------------------

namespace {

// Both tables must be cleared. The number can be given out again, and a details row left behind
// would clash with the new block's or be joined to it.
Status remove_session_block(Database& db, const std::string& zorv_id, std::int64_t number) {
    for (const char* sql : {"DELETE FROM session_blocks WHERE zorv_id = ? AND block_number = ?",
                            "DELETE FROM session_block_details WHERE zorv_id = ? AND block_number = ?"}) {
        auto remove = TRY(db.prepare(sql));
        remove.bind(1, zorv_id).bind(2, number);
        TRY(remove.run());
    }
    return success();
}

// After this the numbering starts again at -1, so leftover details would meet the first blocks of
// the next session.
Status remove_session(Database& db, const std::string& zorv_id) {
    for (const char* sql :
         {"DELETE FROM session_blocks WHERE zorv_id = ?", "DELETE FROM session_block_details WHERE zorv_id = ?"}) {
        auto remove = TRY(db.prepare(sql));
        remove.bind(1, zorv_id);
        TRY(remove.run());
    }
    return success();
}

}  // namespace

Result<json> delete_session_block(Session& session, const std::string& zorv_id, std::int64_t block_number,
                                  std::optional<std::int64_t> timestamp, const Request* origin) {
    // The hash of an anchored block is part of the next block's hash, so taking one out would
    // break every link after it.
    if (block_number >= 0)
        return fail("Only session blocks can be deleted; block " + std::to_string(block_number) + " is anchored");
    {
        Database& db = *session.db;
        Transaction transaction(db);
        TRY(transaction.begin());
        TRY(require_zorv(db, zorv_id));
        auto select = TRY(db.prepare("SELECT created_unix FROM session_blocks WHERE zorv_id = ? AND block_number = ?"));
        select.bind(1, zorv_id).bind(2, block_number);
        if (!TRY(select.step())) return fail("Session block " + std::to_string(block_number) + " not found");
        // Guards against a reused number. If the caller saw block -3, it was deleted, and a new
        // block became -3, the timestamp shows that this is not the block that was meant. Without
        // a timestamp the number alone decides.
        if (timestamp && select.integer(0) != *timestamp)
            return fail("Session block " + std::to_string(block_number) + " has another timestamp");
        TRY(remove_session_block(db, zorv_id, block_number));
        TRY(transaction.commit());
    }
    notify_chain_changed(session.user_id, zorv_id, "block_deleted", {{"block_number", block_number}}, origin);
    return json{{"success", true}, {"zorv_id", zorv_id}, {"deleted", block_number}};
}

// Removes the block with the lowest number, the one added last. Its number is then free for the
// next block.
Result<json> discard_last_block(Session& session, const std::string& zorv_id, const Request* origin) {
    std::int64_t newest = 0;
    {
        Database& db = *session.db;
        Transaction transaction(db);
        TRY(transaction.begin());
        TRY(require_zorv(db, zorv_id));
        auto select = TRY(
            db.prepare("SELECT MIN(block_number) FROM session_blocks WHERE zorv_id = ? AND block_number < 0"));
        select.bind(1, zorv_id);
        // An empty session is an ordinary answer with success false and not an error; nothing has
        // been changed at this point.
        if (!TRY(select.step()) || select.is_null(0))
            return json{{"success", false}, {"zorv_id", zorv_id}, {"error", "No session block to discard"}};
        newest = select.integer(0);
        TRY(remove_session_block(db, zorv_id, newest));
        TRY(transaction.commit());
    }
    notify_chain_changed(session.user_id, zorv_id, "block_deleted", {{"block_number", newest}}, origin);
    return json{{"success", true}, {"zorv_id", zorv_id}, {"block_number", newest}};
}

Result<json> discard_session(Session& session, const std::string& zorv_id, const Request* origin) {
    std::int64_t count = 0;
    {
        Database& db = *session.db;
        Transaction transaction(db);
        TRY(transaction.begin());
        TRY(require_zorv(db, zorv_id));
        // Counted before the rows go, in the same transaction, so the number reported is the
        // number removed.
        count = TRY(session_length(db, zorv_id));
        TRY(remove_session(db, zorv_id));
        TRY(transaction.commit());
    }
    // Discarding an empty session succeeds with a count of 0 and stays silent, since nothing
    // changed for the listeners.
    if (count > 0)
        notify_chain_changed(session.user_id, zorv_id, "session_discarded", {{"discarded_blocks", count}}, origin);
    return json{{"success", true}, {"zorv_id", zorv_id}, {"discarded_blocks", count}};
}

// A read that may write: a Zorv without an identity key gets one on this call, hence the
// transaction and the confirmed session key.
Result<SecretString> zorv_identity_secret_key(Session& session, const std::string& zorv_id) {
    Database& db = *session.db;
    Transaction transaction(db);
    TRY(transaction.begin());
    TRY(confirm_session_key(session));
    TRY(require_zorv(db, zorv_id));
    SecretString secret = TRY(signing_secret_key(session, zorv_id));
    // A key made just now must be stored before it is handed out; otherwise the caller could sign
    // with a key that exists nowhere else.
    TRY(transaction.commit());
    return secret;
}

// ---- anchoring --------------------------------------------------------------------------------

Result<std::string> signing_public_key(Session& session, const std::string& zorv_id) {
    Database& db = *session.db;
    Transaction transaction(db);
    TRY(transaction.begin());
    TRY(confirm_session_key(session));
    TRY(require_zorv(db, zorv_id));
    const SecretString secret = TRY(signing_secret_key(session, zorv_id));
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    // An Ed25519 secret key in libsodium's form contains its public half, so the answer fits the
    // key that really signs, whatever the Zorv's record says.
    crypto_sign_ed25519_sk_to_pk(public_key, reinterpret_cast<const unsigned char*>(secret.reveal().data()));
    TRY(transaction.commit());
    return to_hex(public_key, sizeof public_key);
}

// Works in two passes. The first reads the session and has it summarised without a lock; the
// second rereads it in a transaction, writes the chain blocks, empties the session and stores its
// own reply. Any failure before the commit leaves session and chain as they were.
Result<json> anchor_session(Session& session, const std::string& zorv_id, const Request* origin) {
    Database& db = *session.db;
    const BlockReader reader{session, true};

    // The summary may take a model's time: written from a snapshot before the
    // write lock is taken, and used only if the session is still the same.
    std::vector<json> snapshot;
    // Kept beside the records so that the second pass can tell whether blocks were added or
    // removed in the meantime.
    std::vector<std::int64_t> snapshot_numbers;
    {
        TRY(require_zorv(db, zorv_id));
        for (const SessionRow& row : TRY(session_rows(db, zorv_id, kOldestFirst))) {
            // The records only feed the summary, so the previous hash in them does not matter and
            // the tip is not looked up.
            snapshot.push_back(session_record(reader, zorv_id, row, kZeroHash));
            snapshot_numbers.push_back(row.number);
        }
    }
    std::optional<SessionSummary> summary;
    if (!snapshot.empty()) summary = summarise(session, zorv_id, snapshot);

    json reply;
    {
        Transaction transaction(db);
        TRY(transaction.begin());
        TRY(confirm_session_key(session));
        TRY(require_zorv(db, zorv_id));
        const std::vector<SessionRow> rows = TRY(session_rows(db, zorv_id, kOldestFirst));
        // Covers a session that was empty from the start as well as one that another call anchored
        // while the summary was being written.
        if (rows.empty()) {
            auto repeated = TRY(repeated_anchor(db, zorv_id));
            if (repeated) return *repeated;
            return json{{"success", false}, {"zorv_id", zorv_id}, {"anchored_blocks", 0}, {"error", kNoOpenSession}};
        }
        std::vector<std::int64_t> numbers;
        std::vector<std::string> texts;  // anchored as written, byte for byte
        std::vector<json> records;
        for (const SessionRow& row : rows) {
            // The plaintext is kept as it was stored and not rebuilt from the parsed content,
            // because writing JSON again could change its bytes and with them the content hash.
            auto opened = decrypt_secret(session.key, row.sealed, session_label(zorv_id, row.number));
            if (!opened) return fail("A session block could not be decrypted; nothing was anchored");
            numbers.push_back(row.number);
            texts.push_back(opened.value().reveal());
            records.push_back(session_record(reader, zorv_id, row, kZeroHash));
        }
        // With a snapshot of -1 to -3 and a block -4 added since, the lists differ and the summary
        // is made afresh from the current records. plain_extract is used directly because a model
        // call here would hold the transaction open.
        if (!summary || numbers != snapshot_numbers) summary = plain_extract(records);

        auto tip = TRY(chain_tip(db, zorv_id));
        // Chains are not started here: a first block needs the hash of a genesis block to link to.
        if (!tip) return fail("The Zorv's memory chain has no genesis block");
        std::int64_t height = tip->height;
        std::string previous_hash = tip->hash;
        // Fetched before any block is written; it may itself create the key, which is then
        // committed together with the anchor.
        const SecretString secret_key = TRY(signing_secret_key(session, zorv_id));

        // The batch: every session block, then the summary, in chain order.
        struct Pending {
            std::string block_type;
            // Plaintext, since both the content hash and the new sealing start from it.
            std::string text;
            std::int64_t timestamp;
            std::string creator;
            json details;
            std::optional<SecretString> relationships;
        };
        std::vector<Pending> batch;
        // With a tip at height 10 and three session blocks, `first` is 11, the session takes 11 to
        // 13 and the summary 14.
        const std::int64_t first = height + 1;
        json summarized = json::array();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            std::optional<SecretString> relationships;
            if (rows[i].relationships) {
                // The updates have to be opened because their label changes from session number to
                // chain height. One that does not open stops the whole anchor, as with content,
                // instead of being dropped.
                auto opened = decrypt_secret(session.key, *rows[i].relationships,
                                             session_relationships_label(zorv_id, rows[i].number));
                if (!opened) return fail("A session block could not be decrypted; nothing was anchored");
                relationships = std::move(opened).value();
            }
            // Blocks keep the time at which they were written; only the summary is stamped with
            // the time of anchoring. The creator is settled now because it goes into the block's
            // hash.
            batch.push_back({rows[i].block_type, texts[i], rows[i].timestamp,
                             rows[i].creator.empty() ? session.user_id : rows[i].creator, rows[i].details,
                             std::move(relationships)});
            summarized.push_back(first + static_cast<std::int64_t>(i));
        }
        // The session id is built from the Zorv and the first height, such as "<id>:11", and so
        // differs for every anchor on a chain.
        json summary_content = {{"summary_text", summary->text},
                                {"key_points", summary->key_points},
                                {"summarized_blocks", summarized},
                                {"block_count", rows.size()},
                                {"session_id", zorv_id + ":" + std::to_string(first)},
                                {"summary_type", "session"}};
        json summary_details = json::object();
        if (summary->model_used) {
            summary_content["model_used"] = *summary->model_used;
            summary_details["model_used"] = *summary->model_used;
        }
        batch.push_back({"SUMMARY", to_line(summary_content), now_unix(), zorv_id, summary_details, std::nullopt});

        std::vector<std::string> content_hashes;
        // All contents must be hashed before the loop below, because each block's hash includes
        // the Merkle root of the whole batch, the summary among it.
        for (const Pending& block : batch) content_hashes.push_back(sha256_hex(block.text));
        const std::string merkle_root = merkle_root_of(content_hashes);

        for (std::size_t i = 0; i < batch.size(); ++i) {
            const Pending& block = batch[i];
            // Raised before use, as `height` still holds the last block written. After the loop it
            // is the height of the summary.
            ++height;
            // Each hash takes in the one before it, so the blocks must be written in this order
            // and cannot be hashed independently.
            const std::string hash = block_hash_of(zorv_id, height, block.block_type, block.timestamp, block.creator,
                                                   content_hashes[i], merkle_root, previous_hash);
            auto insert = TRY(
                db.prepare("INSERT INTO memory_blocks (zorv_id, height, previous_hash, hash, kind, created_unix)"
                           " VALUES (?, ?, ?, ?, ?, ?)"));
            insert.bind(1, zorv_id).bind(2, height).bind(3, previous_hash).bind(4, hash).bind(5, block.block_type);
            insert.bind(6, block.timestamp);
            TRY(insert.run());
            auto stored = TRY(
                db.prepare("INSERT INTO memory_block_contents (zorv_id, height, sealed_content) VALUES (?, ?, ?)"));
            stored.bind(1, zorv_id)
                .bind(2, height)
                .bind(3, encrypt_secret(session.key, block.text, chain_label(zorv_id, height)));
            TRY(stored.run());
            auto details = TRY(db.prepare(
                "INSERT INTO memory_block_details (zorv_id, height, creator, content_hash, merkle_root, signature, details,"
                " relationships_sealed) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
            details.bind(1, zorv_id)
                .bind(2, height)
                .bind(3, block.creator)
                .bind(4, content_hashes[i])
                .bind(5, merkle_root);
            details.bind(6, sign_hex(secret_key, hash)).bind(7, to_line(block.details));
            // Sealed again under the label of the new height, like the content above; reading them
            // back with the session label would fail.
            if (block.relationships) {
                details.bind(8, encrypt_secret(session.key, block.relationships->reveal(),
                                               chain_relationships_label(zorv_id, height)));
            } else {
                details.bind_null(8);
            }
            TRY(details.run());
            // Links the next block of the batch to this one. After the last round it is the hash
            // of the new tip, which the reply reports.
            previous_hash = hash;
        }
        // In the same transaction as the inserts, so a block is never in both stores, nor lost
        // from both.
        TRY(remove_session(db, zorv_id));

        // With the tip once at 10 and three session blocks, this reports first_block 11,
        // last_block 13, summary_block 14 and chain_length 15.
        reply = {{"success", true},
                 {"zorv_id", zorv_id},
                 {"anchored_blocks", rows.size()},
                 {"first_block", first},
                 {"last_block", height - 1},
                 {"summary_block", height},
                 {"merkle_root", merkle_root},
                 {"chain_length", height + 1},
                 {"tip_hash", previous_hash}};
        // Stored for repeated_anchor, which compares the reply's summary_block with the tip. Being
        // part of this transaction, it exists exactly when the anchor does.
        auto record = TRY(
            db.prepare("INSERT INTO memory_anchors (zorv_id, last_height, anchored_unix, reply) VALUES (?, ?, ?, ?)"));
        record.bind(1, zorv_id).bind(2, height).bind(3, now_unix()).bind(4, to_line(reply));
        TRY(record.run());
        TRY(transaction.commit());
    }
    notify_chain_changed(session.user_id, zorv_id, "session_anchored",
                         {{"anchored_blocks", reply["anchored_blocks"]}, {"chain_length", reply["chain_length"]}},
                         origin);
    return reply;
}

// Anchors when the session has reached its threshold. An empty optional means that nothing was
// anchored, which is the usual case and no error.
Result<std::optional<json>> anchor_if_due(Session& session, const std::string& zorv_id, ChatKind chat,
                                          const Request* origin) {
    const BlockPreferences preferences = TRY(load_block_preferences(*session.db));
    // The kind of chat only chooses which preferences apply. The length tested below counts all
    // blocks of the session, from both kinds of chat.
    const bool automatic = chat == ChatKind::group ? preferences.group_auto_anchor : preferences.individual_auto_anchor;
    const std::int64_t threshold = chat == ChatKind::group ? preferences.group_anchor_threshold
                                                           : preferences.individual_anchor_threshold;
    // A threshold of zero or less switches automatic anchoring off; without this test every
    // session would count as long enough.
    if (!automatic || threshold <= 0) return std::optional<json>();
    // Reached or passed: with a threshold of 21, an exchange that takes the session from 20 to 22
    // blocks triggers it.
    if (TRY(session_length(*session.db, zorv_id)) < threshold) return std::optional<json>();
    json anchored = TRY(anchor_session(session, zorv_id, origin));
    // The length was read outside the anchor's transaction, so the session may have been emptied
    // since. That counts as nothing due, not as a failure.
    if (!anchored.value("success", false)) return std::optional<json>();
    return std::optional<json>(std::move(anchored));
}

}  // namespace zorvs::backend

namespace zorvs::backend {

// Puts off the anchor, which may wait for a model, until the reply is out. The callback shares
// ownership of the session, so it stays alive until then; the request is held by reference and
// must still exist when the callback runs.
void anchor_after_reply(const Request& request, std::shared_ptr<Session> session, const std::string& zorv_id,
                        ChatKind chat) {
    // Copied out first, because the call below moves `session` into the callback while it also
    // needs the account.
    const std::string account = session->user_id;
    request.after_reply(account, [&request, session = std::move(session), zorv_id, chat] {
        // The reply has already gone out, so a failure can no longer reach the caller and is only
        // logged. The session blocks stay open, and a later anchor can take them.
        auto anchored = anchor_if_due(*session, zorv_id, chat, &request);
        if (!anchored)
            std::fprintf(stderr, "[backend] automatic anchor of %s failed: %s\n", zorv_id.c_str(),
                         anchored.error().c_str());
    });
}

}  // namespace zorvs::backend
