#include "storage/crypto.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>
#include <vector>

#include <sodium.h>

#include "storage/files.hpp"

namespace zorvs::backend {

namespace {

// Each Argon2id run holds 64 MiB; four at once bound the memory of a burst.
std::counting_semaphore<4>& kdf_slots() {
    static std::counting_semaphore<4> slots(4);
    return slots;
}

class SlotGuard {
public:
    SlotGuard() { kdf_slots().acquire(); }
    ~SlotGuard() { kdf_slots().release(); }
    SlotGuard(const SlotGuard&) = delete;
    SlotGuard& operator=(const SlotGuard&) = delete;
};

constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "zorvsacc";

}  // namespace

KdfParameters KdfParameters::standard() { return {3, 64ull * 1024 * 1024}; }

// The parameters come from files made elsewhere (exports, backups): a crafted
// one must not keep the backend deriving a key for hours.
bool KdfParameters::acceptable() const {
    return opslimit >= 3 && opslimit <= 16 && memlimit >= 64ull * 1024 * 1024 && memlimit <= 1024ull * 1024 * 1024;
}

Blob random_salt() {
    Blob salt(kSaltSize);
    randombytes_buf(salt.data(), salt.size());
    return salt;
}

namespace {

// Every command that opens an account proves the password again, and the chat
// polls its blocks twice a second: without this each of those would cost a
// full Argon2id run. A master key is kept for a few minutes after its last
// use, in guarded memory, found by a keyed digest of password, salt and cost
// (the digest key lives in this process only). A changed password has a new
// salt, so its old entry is never found again and ages out. Idle entries go on
// time, from a sweeper thread, not only when the next key is looked up; an
// account's entry goes at once when it signs out or locks.
class MasterKeyCache {
public:
    using Digest = std::array<unsigned char, crypto_generichash_BYTES>;
    static constexpr auto kIdle = std::chrono::minutes(5);
    static constexpr auto kSweepEvery = std::chrono::seconds(15);
    static constexpr std::size_t kEntries = 8;

    static MasterKeyCache& instance() {
        // Never destroyed: the sweeper may still run while the process exits.
        static MasterKeyCache* cache = new MasterKeyCache;
        return *cache;
    }

    Digest digest(const SecretString& password, const Blob& salt, const KdfParameters& parameters) const {
        crypto_generichash_state state;
        crypto_generichash_init(&state, key_.data(), key_.size(), crypto_generichash_BYTES);
        const auto add_sized = [&](const void* data, std::uint64_t size) {
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&size), sizeof size);
            crypto_generichash_update(&state, static_cast<const unsigned char*>(data), size);
        };
        add_sized(password.reveal().data(), password.reveal().size());
        add_sized(salt.data(), salt.size());
        add_sized(&parameters.opslimit, sizeof parameters.opslimit);
        add_sized(&parameters.memlimit, sizeof parameters.memlimit);
        Digest out{};
        crypto_generichash_final(&state, out.data(), out.size());
        return out;
    }

    // A copy of the cached master key, or an empty key.
    Result<GuardedKey> find(const Digest& digest) {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        drop_idle(now);
        for (Entry& entry : entries_) {
            if (sodium_memcmp(entry.digest.data(), digest.data(), digest.size()) != 0) continue;
            entry.used = now;
            return copy(entry.key);
        }
        return GuardedKey();
    }

    Status keep(const Digest& digest, const Blob& salt, const GuardedKey& key) {
        GuardedKey kept = TRY(copy(key));
        std::lock_guard lock(mutex_);
        if (entries_.size() >= kEntries) {
            entries_.erase(std::min_element(entries_.begin(), entries_.end(),
                                            [](const Entry& a, const Entry& b) { return a.used < b.used; }));
        }
        entries_.push_back({digest, salt, std::move(kept), std::chrono::steady_clock::now()});
        start_sweeper();
        return success();
    }

    std::size_t forget(const Blob& salt) {
        std::lock_guard lock(mutex_);
        return std::erase_if(entries_, [&](const Entry& entry) { return entry.salt == salt; });
    }

    std::size_t expire(std::chrono::steady_clock::time_point now) {
        std::lock_guard lock(mutex_);
        return drop_idle(now);
    }

    std::size_t size() {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    struct Entry {
        Digest digest;
        Blob salt;  // names the account's password record; no secret
        GuardedKey key;
        std::chrono::steady_clock::time_point used;
    };

    MasterKeyCache() { randombytes_buf(key_.data(), key_.size()); }

    std::size_t drop_idle(std::chrono::steady_clock::time_point now) {
        return std::erase_if(entries_, [&](const Entry& entry) { return now - entry.used > kIdle; });
    }

    // Started with the first kept key (a process that never derives one never
    // gets the thread); the caller holds the lock.
    void start_sweeper() {
        if (sweeping_) return;
        try {
            std::thread([this] {
                // The stack may be a finished thread's, with what that thread left on it.
                wipe_stack_below();
                for (;;) {
                    std::this_thread::sleep_for(kSweepEvery);
                    expire(std::chrono::steady_clock::now());
                    wipe_stack_below();
                }
            }).detach();
            sweeping_ = true;
        } catch (const std::system_error&) {
            // No thread to be had: entries still go at the next look-up, and the next keep tries again.
        }
    }

    static Result<GuardedKey> copy(const GuardedKey& key) {
        GuardedKey out = TRY(GuardedKey::allocate(key.size()));
        std::memcpy(out.writable(), key.data(), key.size());
        out.seal();
        return out;
    }

    std::array<unsigned char, crypto_generichash_KEYBYTES> key_{};
    std::mutex mutex_;
    std::vector<Entry> entries_;
    bool sweeping_ = false;
};

}  // namespace

Result<DerivedKeys> derive_keys(const SecretString& password, const Blob& salt, const KdfParameters& parameters) {
    static_assert(kSaltSize == crypto_pwhash_SALTBYTES);
    static_assert(kKeySize == crypto_kdf_KEYBYTES);
    if (salt.size() != kSaltSize || !parameters.acceptable()) return fail("Invalid key derivation parameters");
    MasterKeyCache& cache = MasterKeyCache::instance();
    const auto digest = cache.digest(password, salt, parameters);
    GuardedKey master = TRY(cache.find(digest));
    if (master.empty()) {
        master = TRY(GuardedKey::allocate(crypto_kdf_KEYBYTES));
        {
            SlotGuard slot;
            const std::string& text = password.reveal();
            if (crypto_pwhash(master.writable(), master.size(), text.data(), text.size(), salt.data(),
                              parameters.opslimit, static_cast<size_t>(parameters.memlimit),
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
                return fail("Key derivation failed (out of memory)");
            }
        }
        master.seal();
        TRY(cache.keep(digest, salt, master));
    }
    DerivedKeys keys;
    keys.verifier.resize(kKeySize);
    crypto_kdf_derive_from_key(keys.verifier.data(), keys.verifier.size(), 1, kKdfContext, master.data());
    keys.encryption = TRY(derive_subkey(master, kKeySize, 2, kKdfContext));
    return keys;
}

std::size_t forget_cached_master_key(const Blob& salt) { return MasterKeyCache::instance().forget(salt); }

std::size_t expire_cached_master_keys(std::chrono::steady_clock::time_point now) {
    return MasterKeyCache::instance().expire(now);
}

std::size_t cached_master_key_count() { return MasterKeyCache::instance().size(); }

Result<GuardedKey> derive_subkey(const GuardedKey& key, std::size_t size, std::uint64_t id,
                                 const char (&context)[crypto_kdf_CONTEXTBYTES + 1]) {
    if (key.size() != crypto_kdf_KEYBYTES) return fail("A key of the wrong size cannot derive others");
    GuardedKey subkey = TRY(GuardedKey::allocate(size));
    if (crypto_kdf_derive_from_key(subkey.writable(), subkey.size(), id, context, key.data()) != 0) {
        return fail("Key derivation failed");
    }
    subkey.seal();
    return subkey;
}

bool verifier_matches(const Blob& expected, const Blob& actual) {
    return expected.size() == actual.size() && !expected.empty() &&
           sodium_memcmp(expected.data(), actual.data(), expected.size()) == 0;
}

Blob encrypt_secret(const GuardedKey& key, std::string_view plaintext, std::string_view associated_data) {
    const std::size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    Blob sealed(nonce_size + plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    randombytes_buf(sealed.data(), nonce_size);
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + nonce_size, &length,
                                               reinterpret_cast<const unsigned char*>(plaintext.data()),
                                               plaintext.size(),
                                               reinterpret_cast<const unsigned char*>(associated_data.data()),
                                               associated_data.size(), nullptr, sealed.data(), key.data());
    sealed.resize(nonce_size + length);
    return sealed;
}

std::size_t secret_size(std::size_t sealed_size) {
    const std::size_t overhead = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES +
                                 crypto_aead_xchacha20poly1305_ietf_ABYTES;
    return sealed_size < overhead ? 0 : sealed_size - overhead;
}

std::size_t secret_offset() { return crypto_aead_xchacha20poly1305_ietf_NPUBBYTES; }

bool decrypt_secret_into(const GuardedKey& key, const unsigned char* sealed, std::size_t sealed_size,
                         std::string_view associated_data, unsigned char* out) {
    const std::size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    if (sealed_size < nonce_size + crypto_aead_xchacha20poly1305_ietf_ABYTES) return false;
    unsigned long long length = 0;
    return crypto_aead_xchacha20poly1305_ietf_decrypt(out, &length, nullptr, sealed + nonce_size,
                                                      sealed_size - nonce_size,
                                                      reinterpret_cast<const unsigned char*>(associated_data.data()),
                                                      associated_data.size(), sealed, key.data()) == 0;
}

Result<SecretString> decrypt_secret(const GuardedKey& key, const Blob& sealed, std::string_view associated_data) {
    if (sealed.size() < crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES)
        return fail("Stored secret is damaged");
    std::string plaintext(secret_size(sealed.size()), '\0');
    if (!decrypt_secret_into(key, sealed.data(), sealed.size(), associated_data,
                             reinterpret_cast<unsigned char*>(plaintext.data())))
        return fail("Stored secret is damaged or was encrypted under another password");
    SecretString result(std::move(plaintext));
    // A short text lives inside the string object itself and survives the move.
    wipe_memory(plaintext.data(), plaintext.capacity());
    return result;
}

std::string seal_after_header(std::string header, std::string_view payload, const unsigned char* nonce,
                              const GuardedKey& key) {
    const std::size_t header_size = header.size();
    header.resize(header_size + payload.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(header.data()) + header_size, &written,
                                               reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                                               reinterpret_cast<const unsigned char*>(header.data()), header_size,
                                               nullptr, nonce, key.data());
    header.resize(header_size + written);
    return header;
}

Result<SecretString> open_after_header(const std::string& file, std::size_t header_size, const unsigned char* nonce,
                                       const GuardedKey& key, const std::string& wrong) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    const std::size_t cipher_size = file.size() - header_size;
    SecretBytes plain(cipher_size - crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &length, nullptr, bytes + header_size, cipher_size,
                                                   bytes, header_size, nonce, key.data()) != 0) {
        return fail(wrong);
    }
    return SecretString(reinterpret_cast<const char*>(plain.data()), static_cast<std::size_t>(length));
}

std::string sha256_hex(std::string_view data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return to_hex(digest, sizeof digest);
}

}  // namespace zorvs::backend
