/*
 * Turns a seed phrase into a private key in three steps that must run in order. The phrase is
 * split, lowercased and checked against its built-in checksum; the cleaned text is stretched into
 * a 64-byte seed; and the seed is walked down a derivation path, one HMAC-SHA512 per step. The
 * seed depends on the exact bytes of the text, so stretching expects the normalized form, not what
 * the user typed.
 */
#include "chain/hd.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace zorvs::backend::chain {

namespace {

// The order matters twice: the binary search needs the entries sorted bytewise, and an entry's
// position is the 11-bit value its word stands for.
constexpr std::array<const char*, 2048> kWords = {
#include "chain/bip39_english.inc"
};

int word_index(std::string_view word) {
    const auto found = std::lower_bound(kWords.begin(), kWords.end(), word, [](const char* entry, std::string_view w) {
        return std::string_view(entry) < w;
    });
    if (found == kWords.end() || std::string_view(*found) != word) return -1;
    return static_cast<int>(found - kWords.begin());
}

// Returns 64 bytes, which derivation splits in half: the first 32 feed the key and the last 32
// become the chain code.
SecretBytes hmac_sha512(const std::uint8_t* key, std::size_t key_size, const std::uint8_t* data, std::size_t size) {
    SecretBytes out(64);
    unsigned int length = 64;
    HMAC(EVP_sha512(), key, static_cast<int>(key_size), data, size, out.data(), &length);
    return out;
}

}  // namespace

Result<SecretString> normalized_mnemonic(const std::string& phrase) {
    std::vector<std::string> words;
    std::string current;
    for (char c : phrase) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!current.empty()) words.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is emptied before the next word
            // starts.
            current.clear();
        } else {
            current.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    // Declared after the strings it refers to, so it is destroyed before them and overwrites the
    // words on success and error returns alike.
    struct Wipe {
        std::vector<std::string>& words;
        std::string& current;
        ~Wipe() {
            for (auto& w : words) wipe_memory(w.data(), w.size());
            wipe_memory(current.data(), current.size());
        }
    } wipe{words, current};

    if (words.size() < 12 || words.size() > 24 || words.size() % 3 != 0) {
        return fail("Invalid seed phrase: expected 12, 15, 18, 21 or 24 words, got " + std::to_string(words.size()));
    }
    // 11 bits per word: the entropy, then its checksum of entropy/32 bits.
    std::vector<bool> bits;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const int index = word_index(words[i]);
        if (index < 0) return fail("Invalid seed phrase: word " + std::to_string(i + 1) + " is not in the word list");
        for (int b = 10; b >= 0; --b) bits.push_back(((index >> b) & 1) != 0);
    }
    // Every 33 bits hold 32 of entropy and 1 of checksum: 12 words give 132 bits, split into 128
    // and 4; 24 words give 264, split into 256 and 8.
    const std::size_t checksum_bits = bits.size() / 33;
    const std::size_t entropy_bits = bits.size() - checksum_bits;
    Bytes entropy(entropy_bits / 8, 0);
    for (std::size_t i = 0; i < entropy_bits; ++i) {
        if (bits[i]) entropy[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    }
    const Bytes hash = sha256(entropy);
    // A mismatch is recorded rather than returned at once, so the entropy and bits are wiped
    // before either outcome.
    bool checksum_ok = true;
    for (std::size_t i = 0; i < checksum_bits; ++i) {
        const bool expected = ((hash[i / 8] >> (7 - i % 8)) & 1) != 0;
        if (bits[entropy_bits + i] != expected) checksum_ok = false;
    }
    wipe_memory(entropy.data(), entropy.size());
    std::fill(bits.begin(), bits.end(), false);
    if (!checksum_ok) return fail("Invalid seed phrase: checksum mismatch");

    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) joined.push_back(' ');
        joined += words[i];
    }
    SecretString out(joined.data(), joined.size());
    wipe_memory(joined.data(), joined.size());
    return out;
}

// The salt is the bare prefix with no passphrase appended, so a wallet made with a passphrase
// yields a different seed here. Changing the salt or the 2048 rounds would change every derived
// key.
SecretBytes mnemonic_seed(const SecretString& normalized) {
    SecretBytes seed(64);
    static const char kSalt[] = "mnemonic";
    PKCS5_PBKDF2_HMAC(normalized.reveal().data(), static_cast<int>(normalized.reveal().size()),
                      reinterpret_cast<const unsigned char*>(kSalt), static_cast<int>(std::strlen(kSalt)), 2048,
                      EVP_sha512(), 64, seed.data());
    return seed;
}

Result<PrivateKey> derive_private_key(const SecretBytes& seed, const std::vector<std::uint32_t>& path) {
    static const char kMasterKey[] = "Bitcoin seed";
    SecretBytes master = hmac_sha512(reinterpret_cast<const std::uint8_t*>(kMasterKey), std::strlen(kMasterKey),
                                     seed.data(), seed.size());
    PrivateKey key = TRY(private_key_from_bytes(master.data(), 32));
    SecretBytes chain_code(32);
    std::memcpy(chain_code.data(), master.data() + 32, 32);

    // Each step replaces both key and chain code, and its HMAC must use the parent's values of
    // both. An empty path returns the master key.
    for (std::uint32_t index : path) {
        SecretBytes data(37);
        // The top bit marks a hardened step, which hashes the private key behind a zero byte;
        // other steps hash the 33-byte public key. Both fill 33 bytes, leaving 4 for the index.
        if (index & 0x80000000u) {
            data.data()[0] = 0;
            std::memcpy(data.data() + 1, key.bytes.data(), 32);
        } else {
            const Bytes public_key = public_key_of(key);
            std::memcpy(data.data(), public_key.data(), 33);
        }
        // The index is written most significant byte first: 0x80000001 becomes 80 00 00 01.
        for (int i = 0; i < 4; ++i) data.data()[33 + i] = static_cast<std::uint8_t>(index >> (24 - 8 * i));
        SecretBytes mac = hmac_sha512(chain_code.data(), 32, data.data(), data.size());
        key = TRY(add_to_private_key(key, mac.data()));
        std::memcpy(chain_code.data(), mac.data() + 32, 32);
    }
    return key;
}

Result<PrivateKey> key_from_mnemonic(const std::string& phrase) {
    const SecretString normalized = TRY(normalized_mnemonic(phrase));
    const SecretBytes seed = mnemonic_seed(normalized);
    return derive_private_key(seed, kBchFirstReceivePath);
}

}  // namespace zorvs::backend::chain
