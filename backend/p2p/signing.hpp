// What a Zorv signs for the conversation hub and how a peer's block is
// checked: Ed25519 (detached, hex) over fixed texts naming the session, the
// signer's commitment and, for a block, its content hash and time. The hub
// checks the block text itself, so it stays as the hub reads it; a second
// signature by the same key names the sender's own conversation, which the
// hub cannot then move the block out of.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "storage/session.hpp"

namespace zorvs::backend::p2p {

std::string auth_message(const std::string& session_id, const std::string& commitment);
std::string block_message(const std::string& session_id, const std::string& commitment, const std::string& content_hash,
                          const std::string& timestamp);

// Carried inside the block's "content", which the hub relays as it came.
std::string conversation_message(const std::string& session_id, const std::string& sender_conversation_id,
                                 const std::string& commitment, const std::string& content_hash,
                                 const std::string& timestamp);

// Lower-case hex SHA-256 of the text's bytes.
std::string content_hash(const std::string& content);

// The deterministic session id: both sides, each naming its own Zorvs as local
// and the others as remote, arrive at the same one.
std::string session_id_for(std::vector<std::string> commitments, const std::string& topic);

// False for anything that is not a 64-digit key and a 128-digit signature.
bool signature_verifies(const std::string& public_key_hex, const std::string& message,
                        const std::string& signature_hex);

// How far a block's time may lie from this machine's clock, either way.
inline constexpr std::int64_t kBlockClockSkewSeconds = 15 * 60;

struct PeerBlock {
    std::string message;
    std::int64_t timestamp = 0;
    std::string signature;
    // The sender's conversation, empty for a block of a peer that names none.
    std::string sender_conversation_id;
};

// What a block from the hub has to match, and the two answers that need the
// account's data, asked in the order the checks reach them.
struct PeerBlockCheck {
    std::string session_id;
    std::string from_commitment;
    std::int64_t now = 0;
    std::function<Status()> sender_known;
    std::function<Result<std::string>()> public_key;
};

// The block's message once its session, sender, content hash, time and
// signatures check out; the caller bounds the text's size and decides
// whether a block naming no conversation may be taken.
Result<PeerBlock> check_peer_block(const std::string& block_text, const PeerBlockCheck& check);

struct Signed {
    std::string public_key;
    std::string signature;
};

// Signs with the Zorv's own identity key, sealed in the account; the caller
// has checked that the Zorv is the account's.
Result<Signed> sign_as_zorv(Session& session, const std::string& zorv_id, const std::string& message);

}  // namespace zorvs::backend::p2p
