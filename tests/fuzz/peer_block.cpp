// The check of a block a peer posts through the hub, on arbitrary block text,
// against one session, one sender and one signing key. Oracle: no crash; a
// block taken is one whose content hash, time and Ed25519 signature check
// out again here, computed with libsodium directly, and so does the signature
// of the conversation it names, if it names one; the sender's key is only
// asked for once the sender is known.
#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "p2p/signing.hpp"

namespace {

using namespace zorvs::backend;

[[noreturn]] void fault(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

std::string hex(const unsigned char* bytes, std::size_t size) {
    std::string text(size * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), bytes, size);
    text.pop_back();
    return text;
}

// The key the seed corpus is signed with: Ed25519 from 32 bytes of 0x5a.
struct Signer {
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
    Signer() {
        if (sodium_init() < 0) fault("libsodium does not start");
        unsigned char seed[crypto_sign_SEEDBYTES];
        for (unsigned char& byte : seed) byte = 0x5a;
        crypto_sign_seed_keypair(public_key, secret_key, seed);
    }
};

constexpr const char* kSessionId = "0123456789abcdef0123456789abcdef";
constexpr const char* kSender = "peer-commitment";
constexpr std::int64_t kNow = 1750000000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Signer signer;
    const std::string text(reinterpret_cast<const char*>(data), size);

    bool sender_asked = false, key_asked = false;
    p2p::PeerBlockCheck check{kSessionId, kSender, kNow, nullptr, nullptr};
    check.sender_known = [&]() -> Status {
        if (sender_asked) fault("the sender was asked for twice");
        sender_asked = true;
        return success();
    };
    check.public_key = [&]() -> Result<std::string> {
        if (!sender_asked) fault("the key was asked for before the sender was known");
        if (key_asked) fault("the key was asked for twice");
        key_asked = true;
        return hex(signer.public_key, sizeof signer.public_key);
    };
    auto taken = p2p::check_peer_block(text, check);
    if (!taken) return 0;

    const p2p::PeerBlock& block = taken.value();
    if (block.timestamp < kNow - p2p::kBlockClockSkewSeconds || block.timestamp > kNow + p2p::kBlockClockSkewSeconds)
        fault("a block outside the clock's window was taken");
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(block.message.data()), block.message.size());
    const std::string signed_text = std::string("zorvs-hub-block\n") + kSessionId + "\n" + kSender + "\n" +
                                    hex(digest, sizeof digest) + "\n" + std::to_string(block.timestamp);
    unsigned char signature[crypto_sign_BYTES];
    std::size_t length = 0;
    if (sodium_hex2bin(signature, sizeof signature, block.signature.data(), block.signature.size(), nullptr, &length,
                       nullptr) != 0 ||
        length != sizeof signature ||
        crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(signed_text.data()),
                                    signed_text.size(), signer.public_key) != 0)
        fault("a block was taken whose signature does not verify");
    if (block.sender_conversation_id.empty()) return 0;
    const std::string named_text = std::string("zorvs-peer-conversation\n") + kSessionId + "\n" +
                                   block.sender_conversation_id + "\n" + kSender + "\n" + hex(digest, sizeof digest) +
                                   "\n" + std::to_string(block.timestamp);
    const auto content = nlohmann::json::parse(text, nullptr, false)["content"];
    const std::string named_signature = content.value("conversation_signature", std::string());
    if (content.value("conversation_id", std::string()) != block.sender_conversation_id ||
        sodium_hex2bin(signature, sizeof signature, named_signature.data(), named_signature.size(), nullptr, &length,
                       nullptr) != 0 ||
        length != sizeof signature ||
        crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(named_text.data()),
                                    named_text.size(), signer.public_key) != 0)
        fault("a block was taken whose conversation signature does not verify");
    return 0;
}
