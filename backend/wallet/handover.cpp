/*
 * Seals a payload to a recipient's public key and opens it again, and writes and reads the
 * transaction output that tells where the sealed data is. seal_to_key and open_with_key meet in
 * shared_key: one brings the ephemeral private key, the other the recipient's, and both must hash
 * the same header bytes to reach the same key. pointer_locking_bytecode and read_pointer are a
 * pair too, so a change to the layout on one side needs the same change on the other.
 */
#include "wallet/handover.hpp"

#include <cstring>

#include <sodium.h>

#include "storage/crypto.hpp"
#include "storage/guarded_key.hpp"

namespace zorvs::backend::wallet {

using chain::Bytes;

namespace {

// The array has nine bytes with its closing NUL; kMagicSize leaves that one out, so eight are
// written and compared.
constexpr char kMagic[] = "ZORVXFR1";
constexpr std::size_t kMagicSize = 8;
constexpr std::size_t kKeySize = 33;
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
// 8 + 2 * 33 + 24 = 98 bytes, where the ciphertext starts.
constexpr std::size_t kHeaderSize = kMagicSize + 2 * kKeySize + kNonceSize;
constexpr const char* kDamaged = "The handed-over Zorv file is damaged";

constexpr std::uint8_t OP_RETURN = 0x6a, OP_PUSHDATA1 = 0x4c;
// A byte under the standard limit of a data output's locking bytecode (223),
// so a node counting the limit the stricter way still relays it.
constexpr std::size_t kDataOutputLimit = 222;
constexpr char kPointerTag[] = "ZRV1";

// Both pointers must lead to kKeySize readable bytes. Their order in the hash is fixed: swapping
// them on one side alone gives another key, and the file no longer opens.
Result<GuardedKey> shared_key(const chain::PrivateKey& own, const Bytes& other_pubkey, const unsigned char* ephemeral,
                              const unsigned char* recipient) {
    const SecretBytes secret = TRY(chain::ecdh_secret(own, other_pubkey));
    GuardedKey key = TRY(GuardedKey::allocate(crypto_aead_xchacha20poly1305_ietf_KEYBYTES));
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, key.size());
    crypto_generichash_update(&state, secret.data(), secret.size());
    crypto_generichash_update(&state, ephemeral, kKeySize);
    crypto_generichash_update(&state, recipient, kKeySize);
    crypto_generichash_final(&state, key.writable(), key.size());
    // The hash state has absorbed the ECDH secret, so it is wiped as soon as the key is out.
    sodium_memzero(&state, sizeof state);
    key.seal();
    return key;
}

Bytes push_text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Cuts a UTF-8 text to at most `limit` bytes without splitting a character.
std::string shortened(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // text[end] is the first byte cut off; while it is a continuation byte the cut lies inside a
    // character and moves back. "aé" (61 c3 a9) with limit 2 stops at end = 1 and gives "a".
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
    return text.substr(0, end);
}

// The size of a push with its length prefix: 75 bytes take 76, but 76 bytes take 78, as
// OP_PUSHDATA1 adds a byte.
std::size_t push_size(std::size_t data) { return data < OP_PUSHDATA1 ? 1 + data : 2 + data; }

}  // namespace

Result<std::string> seal_to_key(std::string_view payload, const Bytes& recipient_pubkey) {
    // The header has room for exactly 33 bytes of this key, and open_with_key compares them byte
    // for byte, so the compressed form is used from here on.
    const Bytes recipient = TRY(chain::compressed_public_key(recipient_pubkey));
    const chain::PrivateKey ephemeral = chain::generate_private_key();
    const Bytes ephemeral_pubkey = chain::public_key_of(ephemeral);
    std::string out(kMagic, kMagicSize);
    out.append(ephemeral_pubkey.begin(), ephemeral_pubkey.end());
    out.append(recipient.begin(), recipient.end());
    unsigned char nonce[kNonceSize];
    randombytes_buf(nonce, sizeof nonce);
    out.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
    const GuardedKey key = TRY(shared_key(ephemeral, recipient, ephemeral_pubkey.data(), recipient.data()));
    return seal_after_header(std::move(out), payload, nonce, key);
}

bool is_handover(const std::string& file) {
    return file.size() >= kHeaderSize && std::memcmp(file.data(), kMagic, kMagicSize) == 0;
}

Result<SecretString> open_with_key(const std::string& file, const chain::PrivateKey& key) {
    // The authentication tag must be there as well: a bare 98-byte header passes is_handover but
    // cannot be opened.
    if (!is_handover(file) || file.size() < kHeaderSize + crypto_aead_xchacha20poly1305_ietf_ABYTES) {
        return fail(kDamaged);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    const unsigned char* ephemeral = bytes + kMagicSize;
    const unsigned char* recipient = ephemeral + kKeySize;
    const unsigned char* nonce = recipient + kKeySize;
    const Bytes own_pubkey = chain::public_key_of(key);
    // Compared before decrypting, because a wrong key would otherwise only show as a failed tag
    // and be reported as damage.
    if (std::memcmp(own_pubkey.data(), recipient, kKeySize) != 0) {
        return fail("This Zorv was handed over to the key " + chain::hex_of(Bytes(recipient, recipient + kKeySize)) +
                    ", not to the wallet key given");
    }
    const GuardedKey shared = TRY(shared_key(key, Bytes(ephemeral, ephemeral + kKeySize), ephemeral, recipient));
    return open_after_header(file, kHeaderSize, nonce, shared, kDamaged);
}

// Everything but the name is kept whole, and the name gets what is left. A 59-byte CID and a
// 36-byte id give fixed = 1 + 5 + 60 + 37 + 5 = 108, so room is 113, then 112 for the longer
// prefix, and the script fills 222 bytes exactly.
Result<Bytes> pointer_locking_bytecode(const HandoverPointer& pointer) {
    const std::size_t fixed = 1 + push_size(4) + push_size(pointer.cid.size()) + push_size(pointer.zorv_id.size()) +
                              push_size(4);
    if (fixed + 1 > kDataOutputLimit) return fail("The data's CID and the Zorv's id do not fit in one output");
    std::size_t room = kDataOutputLimit - fixed - 1;
    if (room >= OP_PUSHDATA1) room -= 1;
    Bytes script = {OP_RETURN};
    chain::append_push(script, push_text(kPointerTag));
    chain::append_push(script, push_text(pointer.cid));
    chain::append_push(script, push_text(pointer.zorv_id));
    Bytes length(4);
    for (int i = 0; i < 4; ++i) length[i] = static_cast<std::uint8_t>(pointer.chain_length >> (8 * i));
    chain::append_push(script, length);
    chain::append_push(script, push_text(shortened(pointer.zorv_name, room)));
    return script;
}

std::optional<HandoverPointer> read_pointer(const Bytes& script) {
    if (script.empty() || script[0] != OP_RETURN) return std::nullopt;
    std::vector<std::string> pushes;
    for (std::size_t at = 1; at < script.size();) {
        const std::uint8_t op = script[at++];
        std::size_t size = 0;
        if (op > 0 && op < OP_PUSHDATA1) {
            size = op;
        } else if (op == OP_PUSHDATA1 && at < script.size()) {
            size = script[at++];
        } else if (op == 0) {
            size = 0;
        } else {
            return std::nullopt;
        }
        // at never passes script.size(), so the subtraction cannot wrap; a push that claims more
        // bytes than remain ends the reading.
        if (size > script.size() - at) return std::nullopt;
        pushes.emplace_back(script.begin() + static_cast<std::ptrdiff_t>(at),
                            script.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    if (pushes.size() != 5 || pushes[0] != kPointerTag || pushes[3].size() != 4) return std::nullopt;
    HandoverPointer pointer{pushes[1], pushes[2], 0, pushes[4]};
    // Starts at the highest byte, undoing the little-endian order: 2c 01 00 00 becomes 1, then
    // 0x12c = 300.
    for (int i = 3; i >= 0; --i) {
        pointer.chain_length = (pointer.chain_length << 8) | static_cast<unsigned char>(pushes[3][i]);
    }
    return pointer;
}

// The category must match the text hex_of gives, case included. Only an output with an NFT of it
// counts as a move, and the first token-free, zero-value output that parses is the answer.
std::optional<HandoverPointer> pointer_of(const chain::Transaction& transaction, const std::string& category) {
    bool moves_token = false;
    for (const auto& output : transaction.outputs) {
        if (output.token && output.token->nft && chain::hex_of(output.token->category) == category) moves_token = true;
    }
    if (!moves_token) return std::nullopt;
    for (const auto& output : transaction.outputs) {
        if (output.token || output.value != 0) continue;
        if (auto pointer = read_pointer(output.locking_bytecode)) return pointer;
    }
    return std::nullopt;
}

}  // namespace zorvs::backend::wallet
