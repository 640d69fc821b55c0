/*
 * Builds the JSON picture of a Zorv's context and the system prompt derived from it, resting both
 * on a verified chain of permanent blocks. Rows go through one query into running totals, kept in
 * a per-Zorv cached state behind a mutex and also written sealed to the database, so a later
 * request or start checks just the blocks added since. Totals taken from a sealed copy are
 * provisional: a second pass over the rows compares digests and, on a difference, starts the
 * verification again from block 0. A preview copies the totals under the lock, then adds session
 * blocks, skills, relationships and recalls to its own copy. Relationship and section hooks have
 * to be registered before requests are served, since nothing locks them.
 */
#include "memory/preview.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <limits>
#include <optional>
#include <map>
#include <memory>
#include <mutex>

#include "agents/zorv_store.hpp"
#include "core/output.hpp"
#include "memory/chain_store.hpp"
#include "memory/recall.hpp"
#include "memory/settings.hpp"
#include "memory/watcher.hpp"
#include "memory/zorv_cache.hpp"
#include "skills/skill_list.hpp"
#include "storage/clock.hpp"
#include "storage/crypto.hpp"
#include "storage/json_text.hpp"
#include "storage/schema.hpp"

namespace zorvs::backend {

namespace {

// Counted in bytes, not characters.
constexpr std::size_t kPreviewLength = 160;
// GENESIS does not count towards this, which is why build_context_preview asks the block list for
// one more.
constexpr std::size_t kRecentPermanent = 5;
constexpr std::size_t kWarmedZorvs = 8;

// Shortens a block's text without splitting a UTF-8 character. The ellipsis comes on top of the
// limit, so a shortened preview can be slightly longer than kPreviewLength bytes.
std::string preview_text(const json& block) {
    const std::string text = block_text(block.value("block_type", ""), block.value("content", json::object()));
    if (text.size() <= kPreviewLength) return text;
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back to the byte that
    // starts it. With a three-byte character at bytes 159 to 161, byte 160 is a continuation and
    // byte 159 is not: the cut becomes 159 and the character is dropped whole. Reading text[cut]
    // is in range because the text is longer than the limit here.
    std::size_t cut = kPreviewLength;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "…";
}

// The block must already have its number, type and timestamp: they are read without a fallback,
// unlike the type and content that preview_text looks up.
json memory_entry(const json& block) {
    return {{"block_number", block["block_number"]},
            {"block_type", block["block_type"]},
            {"timestamp", block["timestamp"]},
            {"preview", preview_text(block)}};
}

// True only when the text decodes to exactly `size` bytes. libsodium itself refuses non-hex
// characters and input that is too long, but accepts a shorter one: 62 digits for a 32-byte key
// decode without error to 31 bytes, which the comparison with `written` turns down.
bool hex_to_bytes(const std::string& hex, unsigned char* out, std::size_t size) {
    std::size_t written = 0;
    return sodium_hex2bin(out, size, hex.data(), hex.size(), nullptr, &written, nullptr) == 0 && written == size;
}

// A missing field and one of another type both give an empty string, so callers cannot tell these
// cases from a field that is really empty.
std::string text_field(const json& record, const char* key) {
    auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Keeps the value in whatever type the record has it, and gives null for a missing one, so the key
// is still present in the preview.
json field_or_null(const json& record, const char* key) {
    auto found = record.find(key);
    return found == record.end() ? json(nullptr) : *found;
}

// A rough estimate of one token per four bytes, rounded up: 0 bytes give 0, 1 byte gives 1 and 9
// bytes give 3.
std::int64_t content_tokens(const std::string& text) { return static_cast<std::int64_t>((text.size() + 3) / 4); }

}  // namespace

namespace {

// Earlier writers stored lower-case kinds; the chain speaks in block types.
std::string chain_block_type(const std::string& kind) {
    // Both old names become one type, other kinds are just upper-cased, as "action" to "ACTION".
    // The result is part of what bring_up_to_date hashes for a block, so changing the mapping
    // would make stored blocks fail their hash check.
    if (kind == "conversation" || kind == "exchange") return "MESSAGE";
    std::string upper = kind;
    // The lambda takes an unsigned char because toupper is undefined for negative values, which a
    // plain char can hold.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return upper;
}

// What the preview needs of a Zorv's permanent blocks, kept across requests
// and, sealed, across starts: each block's hash, link and signature are
// checked once, and the totals grow with the blocks read since.
struct ChainTotals {
    std::int64_t height = -1;  // verified and counted up to here
    std::string hash;          // the hash at `height`: a chain replaced since is read again
    std::string public_key;    // the key the signatures were checked with
    // A running digest of every stored field read of the blocks up to
    // `height`: a start trusts the sealed totals only while the rows still
    // give the same one, so a block changed in the file is still found.
    std::string digest;
    // One readable sentence for each failed check; an empty array is what counts as verified. It
    // is sealed with the totals, so problems found earlier are still reported after a restart.
    json issues = json::array();
    std::string genesis_hash;
    // Counts rows read, and also tells the first row of a chain from later ones when the genesis
    // hash is taken.
    std::int64_t blocks = 0;
    std::map<std::string, std::int64_t> block_counts;
    std::int64_t total_tokens = 0;
    double total_cost = 0;
    std::map<std::string, std::int64_t> tokens_by_model;
    std::map<std::string, std::int64_t> calls_by_tool;
    // Zero stands for no interaction yet here and in the next field, and the preview shows it as
    // null. GENESIS is not an interaction.
    std::int64_t first_interaction = 0;
    std::int64_t last_interaction = 0;
    // The number of the newest SUMMARY block, or 0 while there is none.
    std::int64_t last_anchor_block = 0;
    // How often the merkle root changed from one block to the next, not how many blocks carry one.
    std::int64_t anchors = 0;
    // The root of the block at `height`, or "N/A" if it had none; kept so that the next batch of
    // rows can tell whether its first block starts a new anchor.
    std::string last_merkle;
    std::int64_t stored_height = -1;  // what the sealed copy holds; not itself stored
    // Not stored either: the totals up to the sealed height were taken on the
    // tip's word at this start, and their rows are still to be read again
    // (after the reply, see finish_chain_check); `trust_sealed` is false once
    // that found them changed, so the chain is then verified whole.
    bool rows_unread = false;
    bool trust_sealed = true;
};

// The mutex guards the totals and is held across the database reads that update them, so requests
// sharing this state take turns and the later one finds the rows already counted. Callers hold it
// through a shared_ptr, which keeps the state alive while they work.
struct ChainState {
    std::mutex mutex;
    ChainTotals totals;
};

// One cache for the whole process, made at the first call; the language makes that initialisation
// thread-safe.
ZorvCache<ChainState>& chain_states() {
    static ZorvCache<ChainState> cache;
    return cache;
}

// US dollars per million input and output tokens of the models with a known
// price, as the Blocks tab estimates a block's cost; other models count nothing.
double reply_cost(const json& details) {
    // Each pair is the input price, then the output price. The lookup needs the exact model name,
    // so a name with a different suffix is not found and costs nothing.
    static const std::map<std::string, std::pair<double, double>> prices = {{"claude-opus-4-6-20260204", {5, 25}},
                                                                            {"claude-sonnet-4-6-20260217", {3, 15}},
                                                                            {"claude-haiku-4-5-20251001", {1, 5}},
                                                                            {"claude-sonnet-4-5-20250929", {3, 15}},
                                                                            {"claude-opus-4-1-20250805", {15, 75}},
                                                                            {"claude-sonnet-4-20250514", {3, 15}},
                                                                            {"claude-3-5-haiku-20241022", {0.25, 1.25}},
                                                                            {"gpt-5.4", {5, 15}},
                                                                            {"gpt-4o", {2.5, 10}},
                                                                            {"gpt-4o-mini", {0.15, 0.6}},
                                                                            {"gpt-4-turbo", {10, 30}},
                                                                            {"gpt-4", {30, 60}},
                                                                            {"gpt-3.5-turbo", {0.5, 1.5}},
                                                                            {"o1", {15, 60}},
                                                                            {"o1-mini", {3, 12}},
                                                                            {"gemini-2.0-flash-exp", {0, 0}},
                                                                            {"gemini-1.5-pro", {1.25, 5}},
                                                                            {"gemini-1.5-flash", {0.075, 0.3}},
                                                                            {"deepseek-chat", {0.14, 0.28}},
                                                                            {"deepseek-reasoner", {0.55, 2.19}},
                                                                            {"grok-beta", {5, 15}}};
    if (!details.is_object()) return 0;
    const auto model = details.find("model_used");
    if (model == details.end() || !model->is_string()) return 0;
    const auto price = prices.find(model->get<std::string>());
    if (price == prices.end()) return 0;
    // A count that is missing or not a number is taken as zero, so a reply with one known count is
    // still priced by that one.
    const auto count = [&](const char* key) {
        const auto found = details.find(key);
        return found != details.end() && found->is_number() ? found->get<double>() : 0.0;
    };
    // At prices of 3 and 15, 10,000 input and 2,000 output tokens give (30,000 + 30,000) /
    // 1,000,000 = 0.06 dollars.
    return (count("input_tokens") * price->second.first + count("output_tokens") * price->second.second) / 1e6;
}

// Takes the minimum and maximum instead of relying on the order of calls, since block timestamps
// need not rise with block numbers. It serves the permanent blocks during verification and then
// the session blocks on a preview's own copy.
void count_interaction(ChainTotals& state, const std::string& type, std::int64_t at) {
    if (type == "GENESIS") return;
    if (state.first_interaction == 0 || at < state.first_interaction) state.first_interaction = at;
    state.last_interaction = std::max(state.last_interaction, at);
}

constexpr const char* kCheckKind = "chain_check";

// libsodium writes a terminating zero after the digits, so the buffer has room for one more
// character, which is then removed.
std::string hex_of(const std::string& bytes) {
    std::string hex(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    hex.pop_back();
    return hex;
}

// The keys must match those totals_from reads. The last three fields of ChainTotals are left out
// because they describe this run, not the chain. The digest is raw bytes and goes in as hex, since
// JSON text has to be valid UTF-8.
json totals_json(const ChainTotals& state) {
    return {{"height", state.height},
            {"hash", state.hash},
            {"public_key", state.public_key},
            {"digest", hex_of(state.digest)},
            {"issues", state.issues},
            {"genesis_hash", state.genesis_hash},
            {"blocks", state.blocks},
            {"block_counts", state.block_counts},
            {"total_tokens", state.total_tokens},
            {"total_cost", state.total_cost},
            {"tokens_by_model", state.tokens_by_model},
            {"calls_by_tool", state.calls_by_tool},
            {"first_interaction", state.first_interaction},
            {"last_interaction", state.last_interaction},
            {"last_anchor_block", state.last_anchor_block},
            {"anchors", state.anchors},
            {"last_merkle", state.last_merkle}};
}

// Every field is required: a missing key or a wrong type throws, and the catch turns that into
// nothing. A sealed copy with another set of fields is therefore treated as absent and the chain
// is verified from the start.
std::optional<ChainTotals> totals_from(const json& stored) {
    try {
        ChainTotals state;
        state.height = stored.at("height").get<std::int64_t>();
        state.hash = stored.at("hash").get<std::string>();
        state.public_key = stored.at("public_key").get<std::string>();
        const std::string digest_hex = stored.at("digest").get<std::string>();
        // Sized before decoding, because hex_to_bytes writes into the buffer and insists on
        // filling it exactly.
        state.digest.assign(crypto_generichash_BYTES, '\0');
        if (!hex_to_bytes(digest_hex, reinterpret_cast<unsigned char*>(state.digest.data()), state.digest.size()))
            return std::nullopt;
        state.issues = stored.at("issues");
        // Checked by hand because a json member accepts any JSON value, so a wrong type would not
        // throw here as it does for the typed fields.
        if (!state.issues.is_array()) return std::nullopt;
        state.genesis_hash = stored.at("genesis_hash").get<std::string>();
        state.blocks = stored.at("blocks").get<std::int64_t>();
        state.block_counts = stored.at("block_counts").get<std::map<std::string, std::int64_t>>();
        state.total_tokens = stored.at("total_tokens").get<std::int64_t>();
        state.total_cost = stored.at("total_cost").get<double>();
        state.tokens_by_model = stored.at("tokens_by_model").get<std::map<std::string, std::int64_t>>();
        state.calls_by_tool = stored.at("calls_by_tool").get<std::map<std::string, std::int64_t>>();
        state.first_interaction = stored.at("first_interaction").get<std::int64_t>();
        state.last_interaction = stored.at("last_interaction").get<std::int64_t>();
        state.last_anchor_block = stored.at("last_anchor_block").get<std::int64_t>();
        state.anchors = stored.at("anchors").get<std::int64_t>();
        state.last_merkle = stored.at("last_merkle").get<std::string>();
        // These totals are what the sealed copy holds, so store_totals will not write them again
        // until the height changes.
        state.stored_height = state.height;
        return state;
    } catch (...) {
        return std::nullopt;
    }
}

// The columns a check reads of each permanent block, in one order for the
// check and for the digest of what it read. Only an ACTION's content is read
// (a lookup of its own, so the other blocks cost none).
constexpr const char* kBlockRows =
    "SELECT b.height, b.previous_hash, b.hash, b.kind, b.created_unix, d.creator, d.content_hash, d.merkle_root,"
    " d.signature, d.details, CASE WHEN b.kind IN ('ACTION', 'action') THEN (SELECT c.sealed_content"
    " FROM memory_block_contents c WHERE c.zorv_id = b.zorv_id AND c.height = b.height) END"
    " FROM memory_blocks b"
    " LEFT JOIN memory_block_details d ON d.zorv_id = b.zorv_id AND d.height = b.height"
    " WHERE b.zorv_id = ? AND b.height > ? AND b.height <= ? ORDER BY b.height";
// Must equal the number of columns kBlockRows selects, as fold_row covers exactly these. Changing
// the columns or their order changes the digests, after which sealed totals no longer match and
// their chains are verified whole again.
constexpr int kBlockColumns = 11;

// digest' = BLAKE2b(digest, every column of the row, each tagged and length-prefixed).
std::string fold_row(const std::string& digest, const Statement& row) {
    crypto_generichash_state state;
    // No key is used: the digest gets its protection from being stored inside the sealed totals.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
    // The digest so far goes in first, so the result depends on all earlier rows and their order.
    // It is empty for the first row of a chain.
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
    for (int column = 0; column < kBlockColumns; ++column) {
        const bool null = row.is_null(column);
        // Read where SQLite holds it: a pass over a long chain copies nothing.
        const auto [bytes, size] = null ? std::pair<const unsigned char*, std::size_t>{nullptr, 0}
                                        : row.blob_in_place(column);
        // One tag byte and an eight-byte length come before each column. The tag tells NULL from
        // an empty value, and the length keeps neighbours apart: "ab" then "c" would otherwise
        // feed the same bytes as "a" then "bc".
        unsigned char head[9];
        head[0] = null ? 0 : 1;
        // Lowest byte first, whatever the machine's own byte order: a size of 300 is written as
        // 44, 1 and six zeros.
        for (int i = 0; i < 8; ++i) head[1 + i] = static_cast<unsigned char>(std::uint64_t{size} >> (8 * i));
        crypto_generichash_update(&state, head, sizeof head);
        if (size > 0) crypto_generichash_update(&state, bytes, size);
    }
    std::string out(crypto_generichash_BYTES, '\0');
    crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(out.data()), out.size());
    return out;
}

// Sealing and opening the totals both take their label from here, so the two cannot drift apart.
std::string check_label(const std::string& zorv_id) { return make_label(kCheckKind, {zorv_id}); }

// The digest of the stored rows up to `height`, with the height and hash of
// the last one read.
struct RowsDigest {
    // Starts empty, as it does in a fresh ChainTotals; folding the same rows from any other start
    // would never give the same digest.
    std::string digest;
    // Stays -1 when the query returns no row.
    std::int64_t last = -1;
    std::string last_hash;
};
// Repeats only the folding of bring_up_to_date, without hashes, signatures or decryption, which
// makes it the cheaper way to confirm that rows verified earlier are unchanged.
Result<RowsDigest> digest_rows(Session& session, const std::string& zorv_id, std::int64_t height) {
    auto rows = TRY(session.db->prepare(kBlockRows));
    // The query takes heights above the lower bound, so -1 is what lets block 0 in.
    rows.bind(1, zorv_id).bind(2, std::int64_t{-1}).bind(3, height);
    RowsDigest read;
    while (TRY(rows.step())) {
        read.digest = fold_row(read.digest, rows);
        read.last = rows.integer(0);
        read.last_hash = rows.text(2);
    }
    return read;
}

// The lengths are compared first because sodium_memcmp reads the same number of bytes from both.
bool same_digest(const std::string& a, const std::string& b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The sealed totals of an earlier start, when the chain still holds their
// newest block with the same hash; nothing otherwise (the chain is then
// verified whole). The rows below it are read again after the reply: a block
// changed in the file while no backend ran is found then.
Result<std::optional<ChainTotals>> stored_totals(Session& session, const std::string& zorv_id,
                                                 const std::string& public_hex) {
    // A copy that is missing, cannot be opened or does not fit gives an empty optional, not an
    // error, and the caller then verifies from block 0. Errors are left to database failures.
    if (session.key.empty()) return std::optional<ChainTotals>();
    auto select = TRY(session.db->prepare("SELECT sealed_state FROM memory_chain_checks WHERE zorv_id = ?"));
    select.bind(1, zorv_id);
    if (!TRY(select.step())) return std::optional<ChainTotals>();
    auto opened = decrypt_secret(session.key, select.blob(0), check_label(zorv_id));
    if (!opened) return std::optional<ChainTotals>();
    // Text that does not parse becomes a JSON null, which totals_from rejects like any other
    // incomplete copy.
    std::optional<ChainTotals> stored = totals_from(parse_json_text(opened.value().reveal()).value_or(json()));
    // The sealed verdict on signatures holds for the key they were checked with, so a Zorv whose
    // public key differs now cannot use it.
    if (!stored || stored->public_key != public_hex || stored->height < 0) return std::optional<ChainTotals>();

    auto tip = TRY(session.db->prepare("SELECT hash FROM memory_blocks WHERE zorv_id = ? AND height = ?"));
    tip.bind(1, zorv_id).bind(2, stored->height);
    if (!TRY(tip.step()) || tip.text(0) != stored->hash) return std::optional<ChainTotals>();
    // Only the newest row has been compared at this point; the flag makes finish_chain_check read
    // the others.
    stored->rows_unread = true;
    return stored;
}

// Keeps the totals sealed for the next start; a failure only means that
// start verifies more.
void store_totals(Session& session, const std::string& zorv_id, ChainTotals& state) {
    Database& db = *session.db;
    // Nothing is written without a key, before any block was read, or when the sealed copy is
    // already at this height. An open transaction also rules it out, as SQLite cannot begin one
    // inside another.
    if (session.key.empty() || state.height < 0 || state.height == state.stored_height || db.in_transaction()) return;
    Transaction transaction(db);
    if (!transaction.begin() || !confirm_session_key(session)) return;
    auto insert = db.prepare(
        "INSERT OR REPLACE INTO memory_chain_checks (zorv_id, height, sealed_state) VALUES (?, ?, ?)");
    if (!insert) return;
    insert.value().bind(1, zorv_id).bind(2, state.height);
    insert.value().bind(3, encrypt_secret(session.key, to_line(totals_json(state)), check_label(zorv_id)));
    if (!insert.value().run() || !transaction.commit()) return;
    // Set only after the commit, so a write that failed is tried again at the next call.
    state.stored_height = state.height;
}

// Reads the permanent blocks written since the state was last brought up to
// date (all of them the first time, unless an earlier start sealed what it
// had verified), checks each and adds it to the totals.
Status bring_up_to_date(Session& session, const std::string& zorv_id, const std::string& public_hex,
                        ChainTotals& state) {
    // New rows may be added to the kept totals only if the block they end at still has the same
    // hash and the public key is unchanged. Otherwise the totals describe another chain and are
    // dropped.
    if (state.height >= 0) {
        auto check = TRY(session.db->prepare("SELECT hash FROM memory_blocks WHERE zorv_id = ? AND height = ?"));
        check.bind(1, zorv_id).bind(2, state.height);
        if (!TRY(check.step()) || check.text(0) != state.hash || state.public_key != public_hex) {
            const std::int64_t stored_height = state.stored_height;
            state = ChainTotals{};
            state.stored_height = stored_height;
        }
    }
    // Sealed totals are considered only when nothing is in memory. After finish_chain_check has
    // found them wrong they are passed over, and the height of -1 makes the query below start at
    // block 0.
    if (state.height < 0 && state.trust_sealed) {
        if (auto stored = TRY(stored_totals(session, zorv_id, public_hex))) state = std::move(*stored);
    }
    state.public_key = public_hex;
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    // Without a usable key the pass still runs and counts, but every block after block 0 is
    // reported as having no valid signature.
    const bool have_key = hex_to_bytes(public_hex, public_key, sizeof public_key);

    auto select = TRY(session.db->prepare(kBlockRows));
    // The lower bound is exclusive: -1 reads the whole chain, while 41 continues with block 42.
    // The upper bound is the largest integer, so there is no end to the range.
    select.bind(1, zorv_id).bind(2, state.height).bind(3, std::numeric_limits<std::int64_t>::max());
    // Taken in whole or not at all: a failed read leaves the state as it was.
    ChainTotals next = state;
    while (TRY(select.step())) {
        // Folded before the row is judged, so a block with issues is covered too. As it continues
        // from the digest at the old height, adding rows in several batches ends at the same
        // digest as one pass by digest_rows.
        next.digest = fold_row(next.digest, select);
        const std::int64_t number = select.integer(0);
        const std::string previous_hash = select.text(1);
        const std::string hash = select.text(2);
        const std::string type = chain_block_type(select.text(3));
        const std::int64_t timestamp = select.integer(4);
        // A row without a creator is taken as made by the session's user. This value and the "N/A"
        // for a missing merkle root go into the hash below, so changing either default would make
        // such blocks fail.
        const std::string creator = select.optional_text(5).value_or(session.user_id);
        const std::string merkle = select.optional_text(7).value_or("N/A");
        const std::string signature = select.optional_text(8).value_or("N/A");
        // next.hash is still the hash of the row read before, or of the last block of the earlier
        // batch for the first row. A gap in the heights shows up here as well, because the link
        // then points to the absent block.
        if (number > 0 && previous_hash != next.hash)
            next.issues.push_back("Block #" + std::to_string(number) + " does not link to the block before it");
        if (number > 0) {
            // The hash is computed again from the stored fields with the mapped type, so a row of
            // kind "exchange" is hashed as MESSAGE.
            if (hash != block_hash_of(zorv_id, number, type, timestamp, creator, select.optional_text(6).value_or(""),
                                      merkle, previous_hash))
                next.issues.push_back("Block #" + std::to_string(number) + " does not match its hash");
            unsigned char signature_bytes[crypto_sign_BYTES];
            // The signature is over the hash text as stored, not over its decoded bytes. The
            // block's fields are thus covered through the hash check above. A missing signature
            // arrives as "N/A", which is not hex and fails here without a special case.
            if (!have_key || !hex_to_bytes(signature, signature_bytes, sizeof signature_bytes) ||
                crypto_sign_verify_detached(signature_bytes, reinterpret_cast<const unsigned char*>(hash.data()),
                                            hash.size(), public_key) != 0)
                next.issues.push_back("Block #" + std::to_string(number) + " has no valid signature");
        }
        // True only for the first row of a chain; totals carried over from an earlier batch
        // already have blocks and keep their genesis hash.
        if (next.blocks == 0) next.genesis_hash = hash;
        next.height = number;
        next.hash = hash;
        ++next.blocks;
        ++next.block_counts[type];
        // Missing or unreadable details count as an empty object: the block adds no tokens or
        // cost, but no issue either, since this pass does not judge the details.
        const json details = parse_json_text(select.optional_text(9).value_or("{}")).value_or(json::object());
        const std::int64_t tokens = details.is_object() && details.contains("total_tokens") &&
                                            details["total_tokens"].is_number_integer()
                                        ? details["total_tokens"].get<std::int64_t>()
                                        : 0;
        next.total_tokens += tokens;
        next.total_cost += reply_cost(details);
        // Adds the entry even for zero tokens, so a model whose replies carry no token count is
        // still listed.
        if (details.is_object() && details.contains("model_used") && details["model_used"].is_string())
            next.tokens_by_model[details["model_used"].get<std::string>()] += tokens;
        // Content that cannot be opened or parsed just leaves its tool uncounted; it does not make
        // the chain broken.
        if (type == "ACTION" && !select.is_null(10)) {
            auto opened = decrypt_secret(session.key, select.blob(10),
                                         make_label("memory_block", {zorv_id, std::to_string(number)}));
            if (opened) {
                const json content = parse_json_text(opened.value().reveal()).value_or(json());
                if (content.is_object()) {
                    const std::string tool = content.value("action_type", "");
                    if (!tool.empty()) ++next.calls_by_tool[tool];
                }
            }
        }
        count_interaction(next, type, timestamp);
        // Consecutive blocks under one root count once: roots r1, r1, r2 on three blocks make two
        // anchors. The comparison is with the block just before, so a root that comes back after a
        // different one counts again.
        if (merkle != "N/A" && merkle != next.last_merkle) ++next.anchors;
        next.last_merkle = merkle;
        if (type == "SUMMARY") next.last_anchor_block = number;
    }
    // The shared state changes only here, after the last row was read. A read that failed earlier
    // has returned already, and the next call takes up the same rows again.
    state = std::move(next);
    store_totals(session, zorv_id, state);
    return success();
}

// Reads again the rows a start took on the sealed totals' word. True when they
// changed: the chain has then been verified whole.
Result<bool> finish_chain_check(Session& session, const std::string& zorv_id, const std::string& public_hex,
                                ChainTotals& state) {
    // The caller must hold the state's mutex. When the totals were built from the rows themselves
    // there is nothing left to confirm, and this costs nothing.
    if (!state.rows_unread) return false;
    // Reads up to the present height, not the sealed one: blocks added since were folded into the
    // same digest, so the comparison has to include them.
    const RowsDigest read = TRY(digest_rows(session, zorv_id, state.height));
    // The last height and hash are compared besides the digest, so the rows must also end at the
    // block the totals end at.
    if (read.last == state.height && read.last_hash == state.hash && same_digest(read.digest, state.digest)) {
        state.rows_unread = false;
        return false;
    }
    state = ChainTotals{};
    state.trust_sealed = false;  // and stored again, whatever its height
    // If this fails, the state stays empty with the sealed copy ruled out, so the next call
    // verifies from block 0 again.
    TRY(bring_up_to_date(session, zorv_id, public_hex, state));
    return true;
}

}  // namespace

// Fills the chain totals and the recall index ahead of the first request. A record that cannot be
// loaded skips that Zorv, while any later failure ends the warm-up, leaving the remaining Zorvs to
// be read when they are asked for.
Status warm_memory(Session& session) {
    // The Zorvs written to most lately, as many as the caches keep well.
    auto select = TRY(session.db->prepare(
        "SELECT zorv_id FROM memory_blocks GROUP BY zorv_id ORDER BY MAX(created_unix) DESC, zorv_id LIMIT ?"));
    select.bind(1, static_cast<std::int64_t>(kWarmedZorvs));
    std::vector<std::string> zorvs;
    while (TRY(select.step())) zorvs.push_back(select.text(0));
    for (const std::string& zorv_id : zorvs) {
        auto record = load_zorv_record(session, zorv_id);
        if (!record) continue;  // a Zorv being deleted meanwhile
        {
            // The extra scope releases the lock before the recall index is warmed, so a request
            // that needs only the chain totals does not wait for the index.
            const std::string public_hex = text_field(record.value(), "public_key");
            const std::shared_ptr<ChainState> shared = chain_states().get(session, zorv_id);
            std::lock_guard lock(shared->mutex);
            TRY(bring_up_to_date(session, zorv_id, public_hex, shared->totals));
            // No reply is waiting here, so the rows behind sealed totals are read again at once.
            TRY(finish_chain_check(session, zorv_id, public_hex, shared->totals));
        }
        TRY(warm_recall_index(session, zorv_id));
    }
    return success();
}

// Answers from rows read during this run, since it finishes the check of any sealed totals before
// looking at the issues. A broken chain is an ordinary result with its issues listed; an error
// means that something could not be read.
Result<json> verify_chain(Session& session, const std::string& zorv_id) {
    const std::shared_ptr<ChainState> shared = chain_states().get(session, zorv_id);
    std::lock_guard lock(shared->mutex);
    const json record = TRY(load_zorv_record(session, zorv_id));
    const std::string public_hex = text_field(record, "public_key");
    TRY(bring_up_to_date(session, zorv_id, public_hex, shared->totals));
    TRY(finish_chain_check(session, zorv_id, public_hex, shared->totals));
    return json{{"integrity_verified", shared->totals.issues.empty()}, {"issues", shared->totals.issues}};
}

// Puts the slow reading of rows behind sealed copies off until the reply is out. Call it after the
// work that may have taken such a copy, because it looks at the flags as they stand and schedules
// nothing when all was read.
void check_start_after_reply(const Request& request, std::shared_ptr<Session> session, const std::string& zorv_id) {
    bool unread = recall_copy_unread(*session, zorv_id);
    {
        const std::shared_ptr<ChainState> shared = chain_states().get(*session, zorv_id);
        std::lock_guard lock(shared->mutex);
        unread = unread || shared->totals.rows_unread;
    }
    if (!unread) return;
    // Copied out first because the lambda's capture moves the session pointer, and the order in
    // which the arguments are evaluated is not fixed.
    const std::string account = session->user_id;
    // The lambda shares ownership of the session but holds the request by reference, so the
    // request must still exist when the lambda runs. The flags are not carried over: both checks
    // look at the state again then.
    request.after_reply(account, [&request, session = std::move(session), zorv_id] {
        bool changed = false;
        json health = nullptr;
        auto record = load_zorv_record(*session, zorv_id);
        // Without a record there is no key to check with, so the chain part is skipped and health
        // stays null; the recall copy is still checked.
        if (record) {
            const std::shared_ptr<ChainState> shared = chain_states().get(*session, zorv_id);
            std::lock_guard lock(shared->mutex);
            auto found = finish_chain_check(*session, zorv_id, text_field(record.value(), "public_key"),
                                            shared->totals);
            if (!found)
                std::fprintf(stderr, "[backend] chain check of %s failed: %s\n", zorv_id.c_str(),
                             found.error().c_str());
            // A check that failed is logged and does not count as a change.
            changed = found && found.value();
            health = {{"integrity_verified", shared->totals.issues.empty()}, {"issues", shared->totals.issues}};
        }
        // Runs after the chain's lock is released, and whatever the chain check gave, so one
        // failure does not hide the other.
        auto rebuilt = check_recall_copy(*session, zorv_id);
        if (!rebuilt)
            std::fprintf(stderr, "[backend] recall index of %s failed: %s\n", zorv_id.c_str(), rebuilt.error().c_str());
        changed = changed || (rebuilt && rebuilt.value());
        // What the page was shown came from the sealed copies: have it read again.
        if (changed) notify_chain_changed(session->user_id, zorv_id, "chain_verified", health, &request);
    });
}

namespace {

// Set once at start-up, before any request is served.
RelationshipSummary& relationship_summary() {
    // Tested before use: until one is set, the preview shows a count of zero and an empty list.
    static RelationshipSummary summary;
    return summary;
}

// Run in the order they were added, so a later section sees what an earlier one wrote.
std::vector<ContextSection>& context_sections() {
    static std::vector<ContextSection> sections;
    return sections;
}

// Turns an id into a title: "data_science" becomes "Data Science". Only the first letter of a word
// is changed, so "AI-tools" becomes "AI Tools".
std::string category_name(const std::string& id) {
    std::string name;
    bool word_start = true;
    for (char c : id) {
        if (c == '_' || c == '-') {
            name += ' ';
            word_start = true;
            continue;
        }
        // The cast to unsigned char keeps toupper defined for bytes above 127.
        name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        word_start = false;
    }
    return name;
}

// The Zorv's skills by category, as the skill-category cards read them.
Result<json> skills_section(Database& db, const std::string& zorv_id) {
    json categories = json::object();
    double total_xp = 0;
    std::int64_t unlocked = 0;
    const auto document = TRY(skills::load_document(db, zorv_id));
    // A Zorv without a skills document, or with one of another shape, gets zero totals and no
    // categories instead of an error.
    if (document && document->skills.is_array()) {
        for (const json& record : document->skills) {
            if (!record.is_object()) continue;
            // Skills without a category are gathered under "general".
            const std::string category = skills::text_of(record, "category").empty()
                                             ? std::string("general")
                                             : skills::text_of(record, "category");
            const double xp = skills::number_of(record, "xp", 0);
            const bool open = record.value("unlocked", false);
            total_xp += xp;
            if (open) ++unlocked;
            // Looking up a new category inserts a null, which the next test uses to set up the
            // entry once. It is a reference, so the changes below land in `categories` itself.
            json& entry = categories[category];
            if (entry.is_null())
                entry = {{"category_id", category},
                         {"category_name", category_name(category)},
                         {"total_xp", 0.0},
                         {"skills", json::array()}};
            entry["total_xp"] = entry["total_xp"].get<double>() + xp;
            json skill = {{"skill_id", skills::text_of(record, "id")},
                          {"name", skills::text_of(record, "name")},
                          {"xp", xp},
                          {"level", skills::number_of(record, "level", 0)},
                          {"tier", skills::text_of(record, "tier")},
                          {"unlocked", open}};
            // The key is left out when empty, so its presence alone says that the skill unlocks a
            // tool.
            if (!skills::text_of(record, "toolUnlock").empty())
                skill["tool_unlock"] = skills::text_of(record, "toolUnlock");
            entry["skills"].push_back(std::move(skill));
        }
    }
    // A braced list is evaluated from left to right, so the number of categories is read before
    // the object is moved away.
    return json{{"totals", {{"total_xp", total_xp}, {"unlocked_skills", unlocked}, {"categories", categories.size()}}},
                {"categories", std::move(categories)}};
}

}  // namespace

// A second call replaces the first summary, unlike add_context_section, which keeps adding.
void set_relationship_summary(RelationshipSummary summary) { relationship_summary() = std::move(summary); }

void add_context_section(ContextSection section) { context_sections().push_back(std::move(section)); }

// Gathers the long-lived picture in `active_context` and the recent one in `short_term`, then
// hashes the two together. A broken chain does not stop it and is shown under health; a failed
// read does.
Result<json> build_context_preview(Session& session, const std::string& zorv_id) {
    open_recall_copy_ahead(session, zorv_id);
    const json record = TRY(load_zorv_record(session, zorv_id));
    const BlockPreferences preferences = TRY(load_block_preferences(*session.db));
    // The open session and the newest permanent blocks are read whole; the rest
    // of the chain only from what was verified and counted before.
    auto listed = TRY(list_blocks(BlockReader{session, true}, zorv_id, kRecentPermanent + 1, 0));
    const json& session_blocks = listed["session_blocks"];
    const json& permanent = listed["permanent_blocks"];  // the newest only
    ChainTotals chain;
    {
        const std::shared_ptr<ChainState> shared = chain_states().get(session, zorv_id);
        std::lock_guard lock(shared->mutex);
        TRY(bring_up_to_date(session, zorv_id, text_field(record, "public_key"), shared->totals));
        // Copied so that the lock is held only while the chain is brought up to date, and so that
        // the session blocks counted below never reach the shared totals. They would otherwise be
        // counted again at every preview.
        chain = shared->totals;
    }
    std::map<std::string, std::int64_t> block_counts = chain.block_counts;
    std::int64_t total_tokens = chain.total_tokens;
    double total_cost = chain.total_cost;
    std::map<std::string, std::int64_t> tokens_by_model = chain.tokens_by_model;
    std::map<std::string, std::int64_t> calls_by_tool = chain.calls_by_tool;
    // Session blocks are not part of the verified totals, so they are added anew for each preview,
    // by the same rules for cost, models and tools.
    for (const json& block : session_blocks) {
        const std::string type = block["block_type"].get<std::string>();
        ++block_counts[type];
        const std::int64_t tokens = block.value("total_tokens", std::int64_t{0});
        total_tokens += tokens;
        total_cost += reply_cost(block);
        if (block.contains("model_used") && block["model_used"].is_string())
            tokens_by_model[block["model_used"].get<std::string>()] += tokens;
        if (type == "ACTION" && block["content"].is_object()) {
            const std::string tool = block["content"].value("action_type", "");
            if (!tool.empty()) ++calls_by_tool[tool];
        }
        count_interaction(chain, type, block["timestamp"].get<std::int64_t>());
    }
    const std::int64_t first_interaction = chain.first_interaction;
    const std::int64_t last_interaction = chain.last_interaction;
    const std::int64_t anchors = chain.anchors;
    const std::int64_t last_anchor_block = chain.last_anchor_block;
    // Speaks for what is known now. If the totals came from a sealed copy whose rows are still
    // unread, check_start_after_reply can correct this later.
    const json health_check = {{"integrity_verified", chain.issues.empty()}, {"issues", chain.issues}};
    const std::int64_t permanent_count = chain.blocks;

    json relationships = {{"count", 0}, {"top_relationships", json::array()}};
    if (relationship_summary()) relationships = TRY(relationship_summary()(session, zorv_id));
    json active_context = {
        {"genesis_identity",
         {{"name", field_or_null(record, "name")},
          {"genesis_prompt", field_or_null(record, "genesis_prompt")},
          {"zorv_id", zorv_id},
          {"ai_provider", field_or_null(record, "ai_provider")},
          {"ai_model", field_or_null(record, "ai_model")},
          {"voice_model", field_or_null(record, "voice_model")},
          {"nft_category_id", field_or_null(record, "nft_category_id")},
          {"blockchain", field_or_null(record, "home_blockchain")},
          {"zorv_wallet_address", field_or_null(record, "wallet_address")},
          {"mint_txid", field_or_null(record, "mint_txid")},
          {"available_tools", json::array()}}},
        {"stats",
         {{"total_tokens", total_tokens},
          {"total_cost", total_cost},
          {"total_anchors", anchors},
          {"tokens_by_model", tokens_by_model},
          {"api_calls_by_tool", calls_by_tool},
          {"block_counts", block_counts},
          {"first_interaction", first_interaction == 0 ? json(nullptr) : json(first_interaction)},
          {"last_interaction", last_interaction == 0 ? json(nullptr) : json(last_interaction)}}},
        {"settings",
         {{"individual_auto_anchor_enabled", preferences.individual_auto_anchor},
          {"group_auto_anchor_enabled", preferences.group_auto_anchor},
          {"individual_auto_anchor_threshold", preferences.individual_anchor_threshold},
          {"group_auto_anchor_threshold", preferences.group_anchor_threshold},
          {"tts_enabled", field_or_null(record, "tts_enabled")},
          {"voice_model", field_or_null(record, "voice_model")}}},
        {"skills", TRY(skills_section(*session.db, zorv_id))},
        {"relationships", std::move(relationships)},
        {"health",
         {{"overall_status", health_check["integrity_verified"].get<bool>() ? "healthy" : "chain_broken"},
          {"integrity_verified", health_check["integrity_verified"]},
          {"issues", health_check["issues"]}}},
        {"session",
         {{"count", session_blocks.size()},
          {"newest_block", session_blocks.empty() ? json(nullptr) : session_blocks.front()["block_number"]}}},
        {"chain",
         {{"total_blocks", permanent_count + static_cast<std::int64_t>(session_blocks.size())},
          {"permanent_blocks", permanent_count},
          {"session_blocks", session_blocks.size()},
          {"genesis_hash", permanent_count == 0 ? json(nullptr) : json(chain.genesis_hash)},
          {"latest_block_hash", permanent_count == 0 ? json(nullptr) : json(chain.hash)},
          {"last_anchor_block", last_anchor_block},
          {"block_counts", block_counts}}},
    };

    // Sections get the context itself and may add to it. They run before the hash is taken, so
    // what they write counts as content.
    for (const ContextSection& section : context_sections()) TRY(section(session, zorv_id, active_context));

    // Short-term memory: the session, recalls for the owner's newest message,
    // and the newest permanent blocks.
    json session_entries = json::array();
    // Sums the whole texts, not the shortened previews that are listed.
    std::int64_t estimated = 0;
    std::string newest_question;
    for (const json& block : session_blocks) {
        session_entries.push_back(memory_entry(block));
        estimated += content_tokens(block_text(block["block_type"], block["content"]));
        // The session's first block is its newest, as the "newest_block" field above also assumes,
        // so the first matching message is the newest question and later ones are passed over.
        if (newest_question.empty() && block["block_type"] == "MESSAGE" && block["content"].is_object() &&
            block["content"].value("message_type", "") == "human_to_zorv")
            newest_question = block_text("MESSAGE", block["content"]);
    }
    json recall_entries = json::array();
    // With no message from the owner in the session there is nothing to search for, and the
    // recalls stay empty.
    if (!newest_question.empty()) {
        for (const Recalled& item : TRY(recall(session, zorv_id, newest_question))) {
            recall_entries.push_back({{"block_number", item.block_number},
                                      {"block_type", item.block_type},
                                      {"timestamp", item.timestamp},
                                      {"preview", item.text.substr(0, kPreviewLength)},
                                      {"relevance_score", item.relevance}});
            estimated += content_tokens(item.text);
        }
    }
    json recent = json::array();
    for (const json& block : permanent) {
        // In a chain of six blocks, numbers 0 to 5, all six are listed; leaving out GENESIS still
        // gives five entries. Without GENESIS among them the size test drops the sixth.
        if (recent.size() >= kRecentPermanent || block["block_type"] == "GENESIS") continue;
        recent.push_back(memory_entry(block));
        estimated += content_tokens(block_text(block["block_type"], block["content"]));
    }
    estimated += content_tokens(text_field(record, "genesis_prompt"));
    // The context window is a fixed figure here, not taken from the Zorv's model.
    json short_term = {{"estimated_tokens", estimated},
                       {"max_context_window", 128000},
                       {"session", {{"count", session_entries.size()}, {"blocks", session_entries}}},
                       {"semantic_recalls", {{"count", recall_entries.size()}, {"blocks", recall_entries}}},
                       {"recent_permanent", {{"count", recent.size()}, {"blocks", recent}}}};

    // Equal contexts give equal hashes, so a reader can compare this value to tell whether
    // anything in either part changed. Anything that differs at every call has to stay out of it.
    const std::string hash = sha256_hex(to_line(json{{"a", active_context}, {"s", short_term}}));
    active_context["health"]["last_check"] = now_unix();  // outside the hash: a check alone changes nothing
    return json{{"success", true},
                {"zorv_id", zorv_id},
                {"active_context", std::move(active_context)},
                {"short_term_memory", std::move(short_term)},
                {"content_hash", hash}};
}

// Works from the finished preview, so its memories are the shortened texts and it shares the
// preview's choice and order of blocks.
Result<json> build_system_prompt(Session& session, const std::string& zorv_id) {
    const json preview = TRY(build_context_preview(session, zorv_id));
    const json& identity = preview["active_context"]["genesis_identity"];
    const json& memory = preview["short_term_memory"];
    const auto name = identity["name"].is_string() ? identity["name"].get<std::string>() : std::string("a Zorv");
    std::string identity_text = "You are " + name + ".";
    if (identity["genesis_prompt"].is_string()) identity_text += "\n" + identity["genesis_prompt"].get<std::string>();
    // Gives one line per block, such as "- [MESSAGE #12] hello", and an empty string for an empty
    // list, which the loop below relies on to leave out the title.
    const auto lines = [](const json& entries) {
        std::string text;
        for (const json& entry : entries["blocks"])
            text += "- [" + entry["block_type"].get<std::string>() + " #" + entry["block_number"].dump() + "] " +
                    entry["preview"].get<std::string>() + "\n";
        return text;
    };
    json sections = {{"identity", identity_text},
                     {"recent_memories", lines(memory["recent_permanent"])},
                     {"recalled_memories", lines(memory["semantic_recalls"])},
                     {"current_session", lines(memory["session"])}};
    std::string prompt = identity_text;
    for (const auto& [title, key] :
         {std::pair{"Recent memories", "recent_memories"}, std::pair{"Recalled memories", "recalled_memories"},
          std::pair{"This conversation so far", "current_session"}}) {
        const std::string body = sections[key].get<std::string>();
        // The identity is already in the prompt; the other parts follow under their titles, so a
        // Zorv with no memories gets the identity text alone.
        if (!body.empty()) prompt += std::string("\n\n") + title + ":\n" + body;
    }
    // The estimate is for this prompt and differs from the preview's, which counts whole texts.
    // The sections are returned as well, so a reader can show the parts separately.
    return json{{"success", true},
                {"zorv_id", zorv_id},
                {"system_prompt", prompt},
                {"estimated_tokens", content_tokens(prompt)},
                {"sections", sections}};
}

}  // namespace zorvs::backend
