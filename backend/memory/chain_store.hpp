// A Zorv's memory chain: the blocks of its open session (numbered -1, -2, …,
// the lowest the newest) and the permanent blocks they become when the
// session is anchored (0 is the genesis block, then 1, 2, …, each linked to the
// one before by its hash and signed with the Zorv's identity key).
//
// Block contents are sealed with the account's key; the block's place, type,
// time and hashes are not secret and stay readable without the password.
// Every write runs in one transaction: a failed call leaves nothing behind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/request.hpp"
#include "core/result.hpp"
#include "storage/session.hpp"

namespace zorvs::backend {

inline constexpr const char* kNoOpenSession = "No open session to anchor";

// Which chat a session block came from; each has its own anchoring threshold.
enum class ChatKind { individual, group };

// Metadata of a block besides its content; none of it is secret.
struct BlockMetadata {
    std::string creator;  // empty: the account's user id
    std::optional<std::string> model_used;
    std::optional<std::int64_t> input_tokens;
    std::optional<std::int64_t> output_tokens;
    std::optional<std::int64_t> total_tokens;
    nlohmann::json relationship_updates;  // null when there are none
};

struct ExchangeResult;

// Who said the words a reply answers, when it was not the owner: another
// Zorv's turn in a group conversation.
struct OtherSpeaker {
    std::string id;
    std::string name;
};

// When an exchange that fills the session to its threshold anchors it: inside
// append_exchange, or once the request's reply line is written (see
// anchor_after_reply), so that the reply does not wait for the anchor.
enum class AutoAnchor { with_exchange, after_reply };

// One exchange of a conversation: the owner's message and the Zorv's reply.
// It becomes two MESSAGE blocks, "human_to_zorv" then "zorv_to_human"; words of
// another Zorv are stored as that Zorv's, "zorv_to_zorv".
struct Exchange {
    std::string user_message;
    std::optional<OtherSpeaker> said_by;  // unset: the owner said user_message
    std::string response;
    std::optional<std::string> conversation_id;
    ChatKind chat = ChatKind::individual;
    BlockMetadata reply;   // model and token counts of the reply
    nlohmann::json extra;  // more keys for the reply block's content (an object or null)
    AutoAnchor auto_anchor = AutoAnchor::with_exchange;
    // Runs inside the exchange's transaction once both blocks are in: what is
    // stored with the exchange or not at all (the answer to a resend of it).
    std::function<Status(Database& db, const ExchangeResult& stored)> within_transaction;
};

struct AppendedBlock {
    std::int64_t block_number = 0;
    std::int64_t timestamp = 0;
};

struct ExchangeResult {
    AppendedBlock message;  // the owner's message
    AppendedBlock reply;    // the Zorv's reply: the block number a chat reply names
    // Set when the session reached its anchoring threshold and was anchored
    // with the exchange: the anchor's reply (see anchor_session below).
    std::optional<nlohmann::json> auto_anchor;
};

// The optional request whose work changes the chain: watchers of the Zorv
// hear of the change as a stream line of that request (see watcher.hpp).
Result<ExchangeResult> append_exchange(Session& session, const std::string& zorv_id, const Exchange& exchange,
                                       const Request* origin = nullptr);

// Any block type with its content object (or a text, kept as it is).
Result<AppendedBlock> append_session_block(Session& session, const std::string& zorv_id, const std::string& block_type,
                                           const nlohmann::json& content, const BlockMetadata& metadata = {},
                                           const Request* origin = nullptr);

// A tool call: an ACTION block with status "in_progress", which a chat screen
// shows while the call runs; complete_action then records its result.
struct ActionStart {
    std::string action_type;
    std::string action;  // what is being done, for people
    nlohmann::json parameters = nlohmann::json::object();
    std::optional<double> cost_estimate;
    BlockMetadata metadata;
};
Result<AppendedBlock> begin_action(Session& session, const std::string& zorv_id, const ActionStart& start,
                                   const Request* origin = nullptr);
// Status "completed" (or the given one, e.g. "failed") and the result.
Status complete_action(Session& session, const std::string& zorv_id, std::int64_t block_number,
                       const nlohmann::json& result, const std::string& status = "completed",
                       const Request* origin = nullptr);

// Replaces the reply text of a Zorv's MESSAGE block while it is still the
// newest session block and still holds `expected` (a reply cut short after it
// was stored keeps what the user heard). False when it no longer fits.
Result<bool> replace_newest_reply(Session& session, const std::string& zorv_id, std::int64_t block_number,
                                  const std::string& expected, const std::string& response,
                                  const Request* origin = nullptr);

// ---- reading -----------------------------------------------------------------

// Without the key a block's content reads {"ciphertext", "nonce"} (base64).
struct BlockReader {
    const Session& session;
    bool unlocked;  // session.key is the account's key
};

// {success, session_blocks (newest first), permanent_blocks (newest first,
// `limit` from `offset`), chain_length, session_length}
Result<nlohmann::json> list_blocks(const BlockReader& reader, const std::string& zorv_id, std::int64_t limit,
                                   std::int64_t offset);
// One block record by its number; none when there is no such block.
Result<std::optional<nlohmann::json>> read_block(const BlockReader& reader, const std::string& zorv_id,
                                                 std::int64_t block_number);
Result<std::int64_t> session_length(Database& db, const std::string& zorv_id);

// ---- changing the open session --------------------------------------------------

// Deletes one session block; with a timestamp, only when the block has it.
// {success, deleted}.
Result<nlohmann::json> delete_session_block(Session& session, const std::string& zorv_id, std::int64_t block_number,
                                            std::optional<std::int64_t> timestamp, const Request* origin = nullptr);
// Drops the newest session block (after a failed reply). {success, error?, block_number?}
Result<nlohmann::json> discard_last_block(Session& session, const std::string& zorv_id,
                                          const Request* origin = nullptr);
// Drops the whole session. {success, discarded_blocks, current_model?}
Result<nlohmann::json> discard_session(Session& session, const std::string& zorv_id, const Request* origin = nullptr);

// ---- anchoring -------------------------------------------------------------------

// Writes a session's summary; the blocks are the session's block records,
// oldest first. Nothing (or an error) falls back to a plain extract.
struct SessionSummary {
    std::string text;
    std::vector<std::string> key_points;
    std::optional<std::string> model_used;
};
using SummaryWriter = std::function<std::optional<SessionSummary>(const Session&, const std::string& zorv_id,
                                                                  const std::vector<nlohmann::json>& blocks)>;
// The conversation layer installs a model-written summary here; may be called
// from any request thread.
void set_summary_writer(SummaryWriter writer);

// The session's blocks, oldest first, become permanent blocks with the next
// numbers, followed by a SUMMARY block; all signed, with the batch's Merkle
// root. {success, zorv_id, anchored_blocks, first_block, last_block,
// summary_block, merkle_root, chain_length, tip_hash}; with no open session
// {success false, error kNoOpenSession}, except right after an anchor, when
// the same answer is repeated (a resent request).
Result<nlohmann::json> anchor_session(Session& session, const std::string& zorv_id, const Request* origin = nullptr);

// Anchors when the session has reached the user's threshold for that kind of
// chat and automatic anchoring is on. The anchor's reply, or nothing.
Result<std::optional<nlohmann::json>> anchor_if_due(Session& session, const std::string& zorv_id, ChatKind chat,
                                                    const Request* origin = nullptr);

// anchor_if_due once `request` has its reply: the session's watchers hear of
// the anchor as a "session_anchored" chain event on the request's id, which
// the bridge hands to the page though the request has been answered. A
// failure is logged; the session stays open for the next exchange or anchor.
void anchor_after_reply(const Request& request, std::shared_ptr<Session> session, const std::string& zorv_id,
                        ChatKind chat);

// The Zorv's Ed25519 public key (hex) that signs its blocks; made and kept
// sealed when the Zorv has none yet.
Result<std::string> signing_public_key(Session& session, const std::string& zorv_id);

// The Zorv's Ed25519 secret key (64 bytes), made when it has none yet; it
// seals the chain's off-site copy to the Zorv.
Result<SecretString> zorv_identity_secret_key(Session& session, const std::string& zorv_id);

// The chain's hash rule, for anyone checking a block: the SHA-256 (hex) of the
// block's fields without its own hash and signature.
std::string block_hash_of(const std::string& zorv_id, std::int64_t block_number, const std::string& block_type,
                          std::int64_t timestamp, const std::string& creator, const std::string& content_hash,
                          const std::string& merkle_root, const std::string& previous_hash);
// Pairwise SHA-256 over hex hashes, the last one paired with itself when odd.
std::string merkle_root_of(std::vector<std::string> hashes);

}  // namespace zorvs::backend
