#include "p2p/signing.hpp"

#include <sodium.h>

#include <algorithm>

#include "chain/bytes.hpp"
#include "memory/chain_store.hpp"
#include "storage/crypto.hpp"
#include "storage/files.hpp"
#include "storage/schema.hpp"

namespace zorvs::backend::p2p {

namespace {

bool lower_hex(const std::string& text, std::size_t digits) {
    return text.size() == digits &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string auth_message(const std::string& session_id, const std::string& commitment) {
    return "zorvs-hub-auth\n" + session_id + "\n" + commitment;
}

std::string block_message(const std::string& session_id, const std::string& commitment,
                          const std::string& content_hash, const std::string& timestamp) {
    return "zorvs-hub-block\n" + session_id + "\n" + commitment + "\n" + content_hash + "\n" + timestamp;
}

std::string content_hash(const std::string& content) { return sha256_hex(content); }

std::string session_id_for(std::vector<std::string> commitments, const std::string& topic) {
    std::sort(commitments.begin(), commitments.end());
    commitments.erase(std::unique(commitments.begin(), commitments.end()), commitments.end());
    std::string joined;
    for (const std::string& commitment : commitments) joined += (joined.empty() ? "" : "\n") + commitment;
    joined += "\n" + topic;
    return sha256_hex(joined).substr(0, 32);
}

bool signature_verifies(const std::string& public_key_hex, const std::string& message,
                        const std::string& signature_hex) {
    if (!lower_hex(public_key_hex, 2 * crypto_sign_PUBLICKEYBYTES) || !lower_hex(signature_hex, 2 * crypto_sign_BYTES))
        return false;
    const auto key = chain::bytes_from_hex(public_key_hex);
    const auto signature = chain::bytes_from_hex(signature_hex);
    if (!key || !signature) return false;
    return crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key->data()) == 0;
}

Result<Signed> sign_as_zorv(Session& session, const std::string& zorv_id, const std::string& message) {
    // Makes the key first for a Zorv from before identity keys.
    const std::string public_key = TRY(signing_public_key(session, zorv_id));
    auto select = TRY(session.db->prepare("SELECT sealed FROM zorv_secrets WHERE zorv_id = ? AND kind = 'identity_key'"));
    select.bind(1, zorv_id);
    if (!TRY(select.step())) return fail("The Zorv has no signing key");
    const SecretString secret = TRY(decrypt_secret(session.key, select.blob(0),
                                                   make_label("zorv_secret", {zorv_id, "identity_key"})));
    if (secret.reveal().size() != crypto_sign_SECRETKEYBYTES) return fail("The Zorv's signing key is damaged");
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(secret.reveal().data()));
    return Signed{public_key, to_hex(signature, sizeof signature)};
}

}  // namespace zorvs::backend::p2p
