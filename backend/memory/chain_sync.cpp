/*
 * Exports a Zorv's permanent blocks as one encrypted file, opens such a file again, and pins it to
 * IPFS. Sealing lists the blocks, computes a Merkle root over their hashes, and encrypts the JSON
 * under a one-time content key that is itself sealed to a key derived from the Zorv's identity
 * key. Opening needs the identity key alone: it recovers the content key from the header, then the
 * payload. Both directions share the size constants below, so a change of layout must reach both.
 */
#include "memory/chain_sync.hpp"

#include <sodium.h>

#include "agents/archive.hpp"
#include "backups/pinata.hpp"
#include "backups/zorv_backups.hpp"
#include "core/output.hpp"
#include "memory/chain_store.hpp"
#include "storage/clock.hpp"
#include "storage/crypto.hpp"
#include "storage/json_text.hpp"

namespace zorvs::backend {

namespace {

constexpr char kMagic[] = "ZORVCHAIN1";
// sizeof counts the terminating zero, so one is taken off: 11 - 1 = 10 bytes.
constexpr std::size_t kMagicSize = sizeof kMagic - 1;
constexpr std::size_t kSealedKeySize = crypto_box_SEALBYTES + crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
// 10 + 80 + 24 = 114 bytes, the offset at which the encrypted payload starts.
constexpr std::size_t kHeaderSize = kMagicSize + kSealedKeySize + kNonceSize;
constexpr const char* kWrongKey = "The chain file does not open with this Zorv's key";
constexpr const char* kPinKind = "memory_chain";

}  // namespace

Result<SealedChain> seal_chain(Session& session, const std::string& zorv_id) {
    json listed = TRY(list_blocks(BlockReader{session, true}, zorv_id, -1, 0));
    json blocks = json::array();
    std::vector<std::string> hashes;
    const json& permanent = listed["permanent_blocks"];  // newest first
    // Walking backward puts the oldest block first; hashes and blocks are filled in the same pass,
    // so index i means the same block in both.
    for (auto it = permanent.rbegin(); it != permanent.rend(); ++it) {
        hashes.push_back(it->value("block_hash", std::string()));
        blocks.push_back(*it);
    }
    SealedChain sealed;
    sealed.merkle_root = merkle_root_of(hashes);
    sealed.chain_length = static_cast<std::int64_t>(hashes.size());

    const SecretString identity = TRY(zorv_identity_secret_key(session, zorv_id));
    unsigned char signing_public[crypto_sign_PUBLICKEYBYTES];
    // An Ed25519 secret key carries its public half, so no separate lookup of the public key is
    // needed.
    crypto_sign_ed25519_sk_to_pk(signing_public, reinterpret_cast<const unsigned char*>(identity.reveal().data()));
    unsigned char box_public[crypto_box_PUBLICKEYBYTES];
    if (crypto_sign_ed25519_pk_to_curve25519(box_public, signing_public) != 0)
        return fail("The Zorv's identity key cannot seal");

    // The key is fresh for every call, so two exports of an unchanged chain still differ.
    GuardedKey content_key = TRY(GuardedKey::allocate(crypto_aead_xchacha20poly1305_ietf_KEYBYTES));
    crypto_aead_xchacha20poly1305_ietf_keygen(content_key.writable());
    content_key.seal();
    std::string header(kMagic, kMagicSize);
    std::string sealed_key(kSealedKeySize, '\0');
    crypto_box_seal(reinterpret_cast<unsigned char*>(sealed_key.data()), content_key.data(), content_key.size(),
                    box_public);
    // Magic, sealed key, nonce: open_sealed_chain reads them at fixed offsets 0, 10 and 90, so
    // this order is part of the format.
    header += sealed_key;
    unsigned char nonce[kNonceSize];
    randombytes_buf(nonce, sizeof nonce);
    header.append(reinterpret_cast<const char*>(nonce), sizeof nonce);

    json payload = {{"format", "zorvs-memory-chain"},
                    {"version", 1},
                    {"zorv_id", zorv_id},
                    {"chain_length", sealed.chain_length},
                    {"merkle_root", sealed.merkle_root},
                    {"blocks", std::move(blocks)}};
    const SecretString text(to_line(payload));
    // The JSON tree holds the blocks' content in the clear; it is wiped once the text has been
    // made from it.
    wipe_payload(payload);
    sealed.file = seal_after_header(std::move(header), text.reveal(), nonce, content_key);
    sealed.encrypted_key = base64_encode(sealed_key);
    return sealed;
}

Result<json> open_sealed_chain(const std::string& file, const SecretString& identity_secret_key) {
    // At least 114 + 16 = 130 bytes are required, which keeps the fixed-offset reads further down
    // inside the buffer.
    if (file.size() < kHeaderSize + crypto_aead_xchacha20poly1305_ietf_ABYTES ||
        file.compare(0, kMagicSize, kMagic) != 0)
        return fail("Not a sealed memory chain");
    // libsodium takes the key as a bare pointer and reads 64 bytes, so the length must be checked
    // before the first call.
    if (identity_secret_key.reveal().size() != crypto_sign_SECRETKEYBYTES) return fail(kWrongKey);
    const auto* key = reinterpret_cast<const unsigned char*>(identity_secret_key.reveal().data());
    unsigned char box_public[crypto_box_PUBLICKEYBYTES];
    SecretBytes box_secret(crypto_box_SECRETKEYBYTES);
    unsigned char signing_public[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_ed25519_sk_to_pk(signing_public, key);
    // Opening a sealed box takes both halves of the X25519 pair, so both are converted from the
    // Ed25519 key.
    if (crypto_sign_ed25519_pk_to_curve25519(box_public, signing_public) != 0 ||
        crypto_sign_ed25519_sk_to_curve25519(box_secret.data(), key) != 0)
        return fail(kWrongKey);
    GuardedKey content_key = TRY(GuardedKey::allocate(crypto_aead_xchacha20poly1305_ietf_KEYBYTES));
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    if (crypto_box_seal_open(content_key.writable(), bytes + kMagicSize, kSealedKeySize, box_public,
                             box_secret.data()) != 0)
        return fail(kWrongKey);
    content_key.seal();
    const SecretString text = TRY(
        open_after_header(file, kHeaderSize, bytes + kMagicSize + kSealedKeySize, content_key, kWrongKey));
    auto parsed = parse_json_text(text.reveal());
    // Decryption proves the bytes intact, not that they are a JSON object.
    if (!parsed || !parsed->is_object()) return fail("The sealed memory chain is unreadable");
    return std::move(*parsed);
}

Result<json> sync_chain_to_ipfs(const Settings& settings, Session& session, const std::string& zorv_id) {
    // Sealing comes first: if it fails the command fails, while later failures become a reply that
    // can still carry the root and length.
    const SealedChain sealed = TRY(seal_chain(session, zorv_id));
    auto token = pinata_token(session);
    auto failed = [&](const std::string& error) {
        return json{{"success", false},
                    {"ipfs_cid", nullptr},
                    {"encrypted_key", nullptr},
                    {"merkle_root", sealed.merkle_root},
                    {"chain_length", sealed.chain_length},
                    {"error", error}};
    };
    if (!token) return failed(token.error());
    // The first ten characters of the timestamp are its date, so repeated syncs on one day share a
    // name.
    const std::string name = "zorvs-chain-" + zorv_id + "-" + iso8601_utc(now_unix()).substr(0, 10);
    auto cid = pinata::pin_file(settings, token.value(), name, sealed.file, kPinKind);
    if (!cid) return failed(cid.error());
    return json{{"success", true},
                {"ipfs_cid", cid.value()},
                {"encrypted_key", sealed.encrypted_key},
                {"merkle_root", sealed.merkle_root},
                {"chain_length", sealed.chain_length},
                {"error", nullptr}};
}

}  // namespace zorvs::backend
