// Password checking and the encryption of stored secrets.
//
// The master password goes through Argon2id once per request; from its output
// two independent keys are derived: one whose digest is stored to check the
// password, one that encrypts every stored secret (XChaCha20-Poly1305). The
// additional data of each ciphertext names its row, so ciphertexts cannot be
// swapped between rows unnoticed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/secret.hpp"
#include "storage/database.hpp"
#include "storage/guarded_key.hpp"

namespace zorvs::backend {

struct KdfParameters {
    std::uint64_t opslimit;
    std::uint64_t memlimit;

    // 3 passes over 64 MiB.
    static KdfParameters standard();
    // 3 to 16 passes over 64 MiB to 1 GiB.
    bool acceptable() const;
};

constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kKeySize = 32;

struct DerivedKeys {
    Blob verifier;          // stored; compared in constant time
    GuardedKey encryption;  // never stored
};

Blob random_salt();

// Argon2id over the password; bounded in how many run at once (each takes 64 MiB).
Result<DerivedKeys> derive_keys(const SecretString& password, const Blob& salt, const KdfParameters& parameters);

bool verifier_matches(const Blob& expected, const Blob& actual);

// The master keys derive_keys keeps for a few minutes after their last use.
// Drops the one derived with this salt (the account's password record), as at
// sign-out or lock; returns how many went.
std::size_t forget_cached_master_key(const Blob& salt);
// Drops those idle past their time as of `now` (a sweeper thread does this on
// its own every few seconds); returns how many went.
std::size_t expire_cached_master_keys(std::chrono::steady_clock::time_point now);
std::size_t cached_master_key_count();

// nonce || ciphertext+tag
Blob encrypt_secret(const GuardedKey& key, std::string_view plaintext, std::string_view associated_data);
Result<SecretString> decrypt_secret(const GuardedKey& key, const Blob& sealed, std::string_view associated_data);
// The same into memory the caller keeps (a large secret read once, without
// copies): `out` takes secret_size(sealed_size) bytes, and may be the sealed
// bytes' own from secret_offset() on (opened in place); false when it does not open.
std::size_t secret_size(std::size_t sealed_size);
std::size_t secret_offset();
bool decrypt_secret_into(const GuardedKey& key, const unsigned char* sealed, std::size_t sealed_size,
                         std::string_view associated_data, unsigned char* out);

// Sealed files: `header` (magic, key material, nonce…) followed by
// XChaCha20-Poly1305 of `payload` under `key`, the whole header as additional
// data, so no header byte can change unnoticed.
std::string seal_after_header(std::string header, std::string_view payload, const unsigned char* nonce,
                              const GuardedKey& key);
// Opens what follows the first `header_size` bytes of `file` (at least a tag's
// worth, checked by the caller); `wrong` is the failure's text.
Result<SecretString> open_after_header(const std::string& file, std::size_t header_size, const unsigned char* nonce,
                                       const GuardedKey& key, const std::string& wrong);

// A sub-key of `key` for another purpose (libsodium's KDF, whose context is
// eight characters), so one key never serves two algorithms.
Result<GuardedKey> derive_subkey(const GuardedKey& key, std::size_t size, std::uint64_t id, const char (&context)[9]);

// Lower-case hex SHA-256.
std::string sha256_hex(std::string_view data);

}  // namespace zorvs::backend
