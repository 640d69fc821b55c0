/*
 * Puts libsecp256k1 and libsodium behind plain functions that make, check and tweak private keys,
 * sign and verify digests, agree on a shared secret, and turn keys into text and back. Raw bytes
 * are checked as a scalar before a function here returns them as a PrivateKey, so signing and
 * public key derivation build on that check. Public keys travel as serialised bytes and are parsed
 * into a curve point again wherever one is needed. The WIF functions handle the version and marker
 * bytes and leave checksum and alphabet to the Base58Check pair. The library calls share one
 * context, built on first use.
 */
#include "chain/keys.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <secp256k1.h>
#include <secp256k1_ecdh.h>
#include <sodium.h>

namespace zorvs::backend::chain {

namespace {

// One context for the whole process, randomised once against side channels.
const secp256k1_context* context() {
    // A function-local static is initialised once even when threads race for the first call. Later
    // calls only read the context, so it is handed out as const and kept until the process ends.
    static secp256k1_context* shared = [] {
        secp256k1_context* created = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        unsigned char seed[32];
        randombytes_buf(seed, sizeof seed);
        if (!secp256k1_context_randomize(created, seed)) {
            // Unrandomised still signs correctly; only blinding is lost.
        }
        sodium_memzero(seed, sizeof seed);
        return created;
    }();
    return shared;
}

constexpr char kBase58Alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

}  // namespace

// Draws 32 random bytes until they form a valid scalar: zero and values at or above the curve
// order are drawn again, not reduced, which keeps the distribution even. A second round is
// extremely rare.
PrivateKey generate_private_key() {
    PrivateKey key;
    do {
        randombytes_buf(key.bytes.data(), 32);
    } while (!secp256k1_ec_seckey_verify(context(), key.bytes.data()));
    return key;
}

Result<PrivateKey> private_key_from_bytes(const std::uint8_t* data, std::size_t size) {
    // The size is checked before the copy, which reads exactly 32 bytes from `data`.
    if (size != 32) return fail("A private key has 32 bytes");
    PrivateKey key;
    std::memcpy(key.bytes.data(), data, 32);
    if (!secp256k1_ec_seckey_verify(context(), key.bytes.data())) return fail("The private key is out of range");
    return key;
}

// Works on a copy, so `key` keeps its value. The addition fails when the tweak is not below the
// curve order or the sum is zero; `tweak32` must point to 32 readable bytes.
Result<PrivateKey> add_to_private_key(const PrivateKey& key, const std::uint8_t* tweak32) {
    PrivateKey out;
    std::memcpy(out.bytes.data(), key.bytes.data(), 32);
    if (!secp256k1_ec_seckey_tweak_add(context(), out.bytes.data(), tweak32)) return fail("Derived key out of range");
    return out;
}

// Multiplies the generator by the key. An invalid scalar, such as the zero bytes of a key that was
// never filled, gives an empty result instead of an error.
Bytes public_key_of(const PrivateKey& key) {
    secp256k1_pubkey point;
    if (!secp256k1_ec_pubkey_create(context(), &point, key.bytes.data())) return {};
    Bytes out(33);
    // The length goes in as the room in the buffer and comes out as the number of bytes written.
    std::size_t length = out.size();
    secp256k1_ec_pubkey_serialize(context(), out.data(), &length, &point, SECP256K1_EC_COMPRESSED);
    return out;
}

bool is_valid_public_key(const Bytes& public_key) {
    if (public_key.size() != 33 && public_key.size() != 65) return false;
    secp256k1_pubkey point;
    return secp256k1_ec_pubkey_parse(context(), &point, public_key.data(), public_key.size()) == 1;
}

Result<Bytes> compressed_public_key(const Bytes& public_key) {
    secp256k1_pubkey point;
    if ((public_key.size() != 33 && public_key.size() != 65) ||
        !secp256k1_ec_pubkey_parse(context(), &point, public_key.data(), public_key.size())) {
        return fail("Not a valid public key");
    }
    // Parsing and writing back gives the same 33 bytes whether the key came compressed or not, so
    // results can be compared byte for byte.
    Bytes out(33);
    std::size_t length = out.size();
    secp256k1_ec_pubkey_serialize(context(), out.data(), &length, &point, SECP256K1_EC_COMPRESSED);
    return out;
}

// Returns an empty signature when the digest is not 32 bytes or signing fails, so callers tell
// failure by the size.
Bytes sign_digest(const PrivateKey& key, const Bytes& digest) {
    if (digest.size() != 32) return {};
    secp256k1_ecdsa_signature signature;
    // RFC 6979 nonces; libsecp256k1 always produces low-S signatures.
    if (!secp256k1_ecdsa_sign(context(), &signature, digest.data(), key.bytes.data(), nullptr, nullptr)) return {};
    // DER needs at most 72 bytes here: 6 of tags and lengths and two integers of up to 33, each 32
    // plus a possible leading zero. The result is then cut to the length written.
    Bytes der(72);
    std::size_t length = der.size();
    secp256k1_ecdsa_signature_serialize_der(context(), der.data(), &length, &signature);
    der.resize(length);
    return der;
}

// Multiplies the other side's point by this key. Both sides reach the same point, and so the same
// secret, since a times (b times G) equals b times (a times G).
Result<SecretBytes> ecdh_secret(const PrivateKey& key, const Bytes& public_key) {
    secp256k1_pubkey point;
    if (!secp256k1_ec_pubkey_parse(context(), &point, public_key.data(), public_key.size())) {
        return fail("The public key is not a point of secp256k1");
    }
    SecretBytes secret(32);
    if (!secp256k1_ecdh(context(), secret.data(), &point, key.bytes.data(), nullptr, nullptr)) {
        return fail("The key agreement failed");
    }
    return secret;
}

// Malformed input and a wrong signature both give false. libsecp256k1 accepts only low-S
// signatures, so a high-S one fails here even if it is mathematically valid.
bool verify_digest(const Bytes& public_key, const Bytes& der_signature, const Bytes& digest) {
    if (digest.size() != 32) return false;
    secp256k1_pubkey point;
    secp256k1_ecdsa_signature signature;
    if (!secp256k1_ec_pubkey_parse(context(), &point, public_key.data(), public_key.size())) return false;
    if (!secp256k1_ecdsa_signature_parse_der(context(), &signature, der_signature.data(), der_signature.size()))
        return false;
    return secp256k1_ecdsa_verify(context(), &signature, digest.data(), &point) == 1;
}

std::string base58check_encode(const Bytes& payload) {
    // The payload may be a private key: every buffer is sized up front (growing
    // would leave copies in freed memory) and wiped before it goes.
    Bytes data;
    data.reserve(payload.size() + 4);
    data.assign(payload.begin(), payload.end());
    const Bytes check = double_sha256(payload);
    data.insert(data.end(), check.begin(), check.begin() + 4);
    std::vector<std::uint8_t> digits;  // base 58, least significant first
    // One byte takes log 256 / log 58, about 1.366, base 58 digits, so 138/100 plus one is enough
    // room: 38 bytes need at most 52 digits and get 53.
    digits.reserve(data.size() * 138 / 100 + 1);
    // Long division one byte at a time: the number so far is multiplied by 256 and the byte added.
    // The bytes 01 00 first give the digit 1, then 256 = 4 * 58 + 24, so the digits are 24, 4 and
    // the text is "5R".
    for (std::uint8_t byte : data) {
        int carry = byte;
        for (auto& digit : digits) {
            carry += digit * 256;
            digit = static_cast<std::uint8_t>(carry % 58);
            carry /= 58;
        }
        while (carry > 0) {
            digits.push_back(static_cast<std::uint8_t>(carry % 58));
            carry /= 58;
        }
    }
    std::string text;
    text.reserve(data.size() + digits.size());
    // Leading zero bytes add nothing to the number and would be lost, so each is written as a '1'.
    for (std::uint8_t byte : data) {
        if (byte != 0) break;
        text.push_back('1');
    }
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) text.push_back(kBase58Alphabet[*it]);
    wipe_memory(data.data(), data.size());
    wipe_memory(digits.data(), digits.size());
    return text;
}

Result<Bytes> base58check_decode(const std::string& text) {
    std::vector<std::uint8_t> bytes;  // base 256, least significant first
    for (char c : text) {
        const char* found = std::strchr(kBase58Alphabet, c);
        // strchr also finds the terminating zero of the alphabet, so a zero character inside the
        // text has to be refused separately.
        if (c == '\0' || !found) return fail("invalid character");
        int carry = static_cast<int>(found - kBase58Alphabet);
        for (auto& byte : bytes) {
            carry += byte * 58;
            byte = static_cast<std::uint8_t>(carry & 0xff);
            carry >>= 8;
        }
        while (carry > 0) {
            bytes.push_back(static_cast<std::uint8_t>(carry & 0xff));
            carry >>= 8;
        }
    }
    Bytes data;
    // The counterpart of the encoder's rule: each leading '1' stands for a zero byte that the
    // number itself cannot show.
    for (char c : text) {
        if (c != '1') break;
        data.push_back(0);
    }
    data.insert(data.end(), bytes.rbegin(), bytes.rend());
    wipe_memory(bytes.data(), bytes.size());
    // Four bytes are the checksum, so a payload of at least one byte is required; this also keeps
    // `data.end() - 4` within range.
    if (data.size() < 5) return fail("too short");
    const Bytes payload(data.begin(), data.end() - 4);
    const Bytes check = double_sha256(payload);
    const bool matches = std::equal(check.begin(), check.begin() + 4, data.end() - 4);
    wipe_memory(data.data(), data.size());
    if (!matches) return fail("bad checksum");
    return payload;
}

Result<WifKey> decode_wif(const std::string& text) {
    auto decoded = base58check_decode(text);
    if (!decoded) return fail("Invalid WIF key: " + decoded.error());
    Bytes& payload = decoded.value();
    // Wipes the decoded payload on each way out of this function, errors included. The key
    // returned holds its own copy, made before the destructor runs.
    struct Wipe {
        Bytes& bytes;
        ~Wipe() { wipe_memory(bytes.data(), bytes.size()); }
    } wipe{payload};
    // The payload is a version byte and 32 key bytes, 33 in all, or 34 with a final 0x01 that
    // marks a compressed public key. With another final byte, 34 is refused as a wrong length.
    const bool compressed = payload.size() == 34 && payload[33] == 0x01;
    if (!(payload.size() == 33 || compressed)) return fail("Invalid WIF key: wrong length");
    if (payload[0] != 0x80 && payload[0] != 0xef) return fail("Invalid WIF key: unknown network");
    auto key = private_key_from_bytes(payload.data() + 1, 32);
    if (!key) return fail("Invalid WIF key: " + key.error());
    return WifKey{std::move(key.value()), compressed, payload[0] == 0xef};
}

// Always writes the compressed form: version, key and the 0x01 marker, 1 + 32 + 1 = 34 bytes.
std::string encode_wif(const PrivateKey& key, bool testnet) {
    // Sized once: a vector that grows leaves copies of the key in freed memory.
    Bytes payload;
    payload.reserve(34);
    payload.push_back(static_cast<std::uint8_t>(testnet ? 0xef : 0x80));
    payload.insert(payload.end(), key.bytes.data(), key.bytes.data() + 32);
    payload.push_back(0x01);
    std::string text = base58check_encode(payload);
    wipe_memory(payload.data(), payload.size());
    return text;
}

// The two forms of one public key hash to different addresses, so the WIF's own flag decides: 33
// bytes, or the same point written out again as 65.
Bytes wif_public_key(const WifKey& wif) {
    const Bytes compressed = public_key_of(wif.key);
    if (wif.compressed) return compressed;
    secp256k1_pubkey point;
    if (!secp256k1_ec_pubkey_parse(context(), &point, compressed.data(), compressed.size())) return {};
    Bytes out(65);
    std::size_t length = out.size();
    secp256k1_ec_pubkey_serialize(context(), out.data(), &length, &point, SECP256K1_EC_UNCOMPRESSED);
    return out;
}

}  // namespace zorvs::backend::chain
