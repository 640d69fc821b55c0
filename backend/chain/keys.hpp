// Private keys of Bitcoin Cash: secp256k1 through libsecp256k1, Wallet
// Import Format, and ECDSA signatures over a 32-byte digest.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "chain/bytes.hpp"
#include "core/result.hpp"
#include "core/secret.hpp"

namespace zorvs::backend::chain {

// 32 bytes, wiped when it goes away.
struct PrivateKey {
    SecretBytes bytes{32};
};

// A fresh key from the system's random source.
PrivateKey generate_private_key();
// Fails when the bytes are not a valid secp256k1 scalar.
Result<PrivateKey> private_key_from_bytes(const std::uint8_t* data, std::size_t size);

// key + tweak (mod the curve order), as key derivation needs; fails when out of range.
Result<PrivateKey> add_to_private_key(const PrivateKey& key, const std::uint8_t* tweak32);

// The compressed public key (33 bytes).
Bytes public_key_of(const PrivateKey& key);
// True for a 33-byte compressed or 65-byte uncompressed key on the curve.
bool is_valid_public_key(const Bytes& public_key);
// The compressed form of a compressed or uncompressed key; nothing when invalid.
Result<Bytes> compressed_public_key(const Bytes& public_key);

// A low-S DER signature of `digest` (32 bytes), without the hash-type byte.
Bytes sign_digest(const PrivateKey& key, const Bytes& digest);
bool verify_digest(const Bytes& public_key, const Bytes& der_signature, const Bytes& digest);

// The ECDH secret of `key` and `public_key`: SHA-256 of the compressed shared
// point (libsecp256k1's default), 32 bytes; fails for an invalid public key.
Result<SecretBytes> ecdh_secret(const PrivateKey& key, const Bytes& public_key);

// Base58 with a four-byte double-SHA-256 checksum.
std::string base58check_encode(const Bytes& payload);
Result<Bytes> base58check_decode(const std::string& text);

struct WifKey {
    PrivateKey key;
    bool compressed = true;
    bool testnet = false;
};
// Mainnet (0x80) or testnet (0xef) WIF, compressed or not. The error texts never quote the key.
Result<WifKey> decode_wif(const std::string& text);
std::string encode_wif(const PrivateKey& key, bool testnet = false);

// The public key a WIF key stands for, in the form its address hashes.
Bytes wif_public_key(const WifKey& wif);

}  // namespace zorvs::backend::chain
