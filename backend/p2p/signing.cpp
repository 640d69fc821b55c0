/*
 * Builds the texts that get signed, derives session ids, and both checks and makes Ed25519
 * signatures with libsodium. An incoming block goes through check_peer_block, which compares its
 * fields, recomputes the content hash, then rebuilds the signed text from its own values and hands
 * it to signature_verifies. Outgoing signatures come from sign_as_zorv, which unseals the secret
 * key from the account's database. Signer and checker must build their texts with the same
 * functions, since one differing byte makes a signature fail.
 */
#include "p2p/signing.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

#include "chain/bytes.hpp"
#include "memory/chain_store.hpp"
#include "storage/crypto.hpp"
#include "storage/files.hpp"
#include "storage/json_text.hpp"
#include "storage/schema.hpp"

namespace zorvs::backend::p2p {

namespace {

// Upper-case digits are refused as well as wrong lengths, so a value has just one accepted
// spelling.
bool lower_hex(const std::string& text, std::size_t digits) {
    return text.size() == digits && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

// The first line differs for each kind of text, so a signature made over one kind does not verify
// as another.
std::string auth_message(const std::string& session_id, const std::string& commitment) {
    return "zorvs-hub-auth\n" + session_id + "\n" + commitment;
}

std::string block_message(const std::string& session_id, const std::string& commitment, const std::string& content_hash,
                          const std::string& timestamp) {
    return "zorvs-hub-block\n" + session_id + "\n" + commitment + "\n" + content_hash + "\n" + timestamp;
}

std::string conversation_message(const std::string& session_id, const std::string& sender_conversation_id,
                                 const std::string& commitment, const std::string& content_hash,
                                 const std::string& timestamp) {
    return "zorvs-peer-conversation\n" + session_id + "\n" + sender_conversation_id + "\n" + commitment + "\n" +
           content_hash + "\n" + timestamp;
}

std::string content_hash(const std::string& content) { return sha256_hex(content); }

std::string session_id_for(std::vector<std::string> commitments, const std::string& topic) {
    // Sorting makes the caller's order irrelevant and puts duplicates side by side, which
    // std::unique needs to drop them. With commitments b, a, b and topic t, the hashed text is a,
    // b and t on separate lines.
    std::sort(commitments.begin(), commitments.end());
    commitments.erase(std::unique(commitments.begin(), commitments.end()), commitments.end());
    std::string joined;
    for (const std::string& commitment : commitments) joined += (joined.empty() ? "" : "\n") + commitment;
    joined += "\n" + topic;
    // Keeps 32 of the 64 hex digits, which is 128 bits of the hash.
    return sha256_hex(joined).substr(0, 32);
}

bool signature_verifies(const std::string& public_key_hex, const std::string& message,
                        const std::string& signature_hex) {
    // Two digits per byte. The lengths must be settled here because the libsodium call below takes
    // bare pointers for key and signature and would read past a shorter buffer.
    if (!lower_hex(public_key_hex, 2 * crypto_sign_PUBLICKEYBYTES) || !lower_hex(signature_hex, 2 * crypto_sign_BYTES))
        return false;
    const auto key = chain::bytes_from_hex(public_key_hex);
    const auto signature = chain::bytes_from_hex(signature_hex);
    if (!key || !signature) return false;
    return crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key->data()) == 0;
}

Result<PeerBlock> check_peer_block(const std::string& block_text, const PeerBlockCheck& check) {
    const auto block = parse_json_text(block_text);
    if (!block || !block->is_object()) return fail("The block is not a JSON object");
    // A missing member and one that is not a string both read as empty. An absent content hash
    // then fails its comparison, and an absent signature fails the length test in
    // signature_verifies.
    const auto text_member = [&](const char* key) {
        const auto found = block->find(key);
        return found != block->end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    if (text_member("session_id") != check.session_id) return fail("The block belongs to another session");
    if (text_member("creator_commitment") != check.from_commitment) return fail("The block was not made by its sender");
    TRY(check.sender_known());

    const auto content = block->find("content");
    if (content == block->end() || !content->is_object() || !content->contains("content") ||
        !(*content)["content"].is_string())
        return fail("The block carries no message");
    PeerBlock taken;
    taken.message = (*content)["content"].get<std::string>();
    // The hash computed here, not the one the block states, goes into the signed texts below,
    // which ties both signatures to this exact message.
    const std::string hash = content_hash(taken.message);
    if (text_member("content_hash") != hash) return fail("The block's content hash does not match its message");
    const auto timestamp = block->find("timestamp");
    // The type is tested before the value is read, so 12.5 or a quoted number is refused.
    if (timestamp == block->end() || !timestamp->is_number_integer() || timestamp->get<std::int64_t>() < 0)
        return fail("The block's timestamp is not whole seconds");
    // The limit is inclusive: with now at 10000, times from 9100 to 10900 pass.
    taken.timestamp = timestamp->get<std::int64_t>();
    // A block is posted as it is made; one dated far from now is an old one replayed.
    if (std::llabs(taken.timestamp - check.now) > kBlockClockSkewSeconds)
        return fail("The block's timestamp is too far from now");
    taken.signature = text_member("creator_signature");
    // A failed lookup returns its own error; an empty key means the lookup worked but found none.
    const std::string public_key = TRY(check.public_key());
    if (public_key.empty()) return fail("No signing key is known for the sender");
    if (!signature_verifies(public_key,
                            block_message(check.session_id, check.from_commitment, hash,
                                          std::to_string(taken.timestamp)),
                            taken.signature))
        return fail("The block's signature does not verify");
    // Both members or neither: one without the other is a block changed on the way.
    const bool names_conversation = content->contains("conversation_id");
    // Either member alone enters this branch, where the absent one reads as empty and fails its
    // length check. With neither, sender_conversation_id stays empty.
    if (names_conversation || content->contains("conversation_signature")) {
        const auto member = [&](const char* key) {
            const auto found = content->find(key);
            return found != content->end() && found->is_string() ? found->get<std::string>() : std::string();
        };
        taken.sender_conversation_id = member("conversation_id");
        if (!lower_hex(taken.sender_conversation_id, 32))
            return fail("The block's conversation id is not 32 hex digits");
        // The hash and time are signed here too, so this signature cannot be carried over to a
        // block with another message or timestamp.
        if (!signature_verifies(public_key,
                                conversation_message(check.session_id, taken.sender_conversation_id,
                                                     check.from_commitment, hash, std::to_string(taken.timestamp)),
                                member("conversation_signature")))
            return fail("The block's conversation signature does not verify");
    }
    return taken;
}

Result<Signed> sign_as_zorv(Session& session, const std::string& zorv_id, const std::string& message) {
    // Makes the key first for a Zorv from before identity keys.
    const std::string public_key = TRY(signing_public_key(session, zorv_id));
    auto select = TRY(
        session.db->prepare("SELECT sealed FROM zorv_secrets WHERE zorv_id = ? AND kind = 'identity_key'"));
    select.bind(1, zorv_id);
    if (!TRY(select.step())) return fail("The Zorv has no signing key");
    // The label has to equal the one used when the key was sealed, or decryption fails.
    const SecretString secret = TRY(
        decrypt_secret(session.key, select.blob(0), make_label("zorv_secret", {zorv_id, "identity_key"})));
    // crypto_sign_detached takes no key length and reads this many bytes regardless.
    if (secret.reveal().size() != crypto_sign_SECRETKEYBYTES) return fail("The Zorv's signing key is damaged");
    unsigned char signature[crypto_sign_BYTES];
    // The null argument skips the length output, as an Ed25519 signature has a fixed size.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(secret.reveal().data()));
    return Signed{public_key, to_hex(signature, sizeof signature)};
}

}  // namespace zorvs::backend::p2p
