// The chain's key primitives against published vectors: WIF, the BIP39 seed
// and its checksum, BIP32 derivation, and the signature digest.
#include <gtest/gtest.h>

#include "chain/hd.hpp"
#include "chain/keys.hpp"
#include "chain/sighash.hpp"
#include "test_wallet.hpp"

namespace zorvs::wallet::test {
namespace {

using backend::SecretBytes;

// Turns the 32 key bytes into hex, so that keys can be compared with the published texts and a
// mismatch can be read.
std::string key_hex(const chain::PrivateKey& key) {
    return chain::hex_of(Bytes(key.bytes.data(), key.bytes.data() + 32));
}

// Checks decoding against a fixed example first, then a round trip with a fresh key, then damaged
// forms of that key.
TEST(WifKeys, DecodesThePublishedExampleAndRefusesDamage) {
    // The uncompressed mainnet example of the WIF description.
    auto decoded = chain::decode_wif("5HueCGU8rMjxEXxiPuD5BDku4MkFqeZyd4dZ1jvhTVqvbTLvyTJ");
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(key_hex(decoded.value().key), "0c28fca386c7a227600b2fe50b7cae11ec86d3bf1fbe471be89827e19d72aa1d");
    // In WIF a compressed key carries one more byte after the 32 key bytes. This example has none,
    // so the flag must be false.
    EXPECT_FALSE(decoded.value().compressed);

    // A new random key on each run; encode_wif marks it as compressed, which the decoded flag
    // confirms below.
    const chain::PrivateKey key = chain::generate_private_key();
    const std::string wif = chain::encode_wif(key);
    auto again = chain::decode_wif(wif);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again.value().compressed);
    EXPECT_EQ(key_hex(again.value().key), key_hex(key));

    std::string flipped = wif;
    // The replacement always differs from the character it replaces, and both 'a' and 'b' belong
    // to the Base58 alphabet, so it is left to the checksum to notice the change.
    flipped[10] = flipped[10] == 'a' ? 'b' : 'a';
    // Four kinds of damage: a wrong character, a missing last one, a start made of the four
    // characters Base58 leaves out, and nothing at all.
    for (const std::string& bad : {flipped, wif.substr(0, wif.size() - 1), std::string("0OIl") + wif, std::string()}) {
        auto refused = chain::decode_wif(bad);
        ASSERT_FALSE(refused.ok()) << bad;
        // A refusal never quotes the key.
        EXPECT_EQ(refused.error().find(wif.substr(5, 20)), std::string::npos);
    }
}

// Follows the order a caller needs: normalize and check the phrase, then derive the seed from the
// normalized text.
TEST(SeedPhrases, CheckWordsAndChecksumBeforeDerivingTheSeed) {
    const std::string phrase =
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
    // Spacing and case do not matter.
    auto normalized = chain::normalized_mnemonic(
        "  Abandon abandon\tabandon abandon abandon abandon\nabandon abandon "
        "abandon abandon abandon ABOUT ");
    ASSERT_TRUE(normalized.ok()) << normalized.error();
    // The seed is a hash over the phrase as text, so one extra space or capital would give another
    // wallet. Normalizing must yield exactly lower-case words with single spaces.
    EXPECT_EQ(normalized.value().reveal(), phrase);
    const SecretBytes seed = chain::mnemonic_seed(normalized.value());
    EXPECT_EQ(chain::hex_of(Bytes(seed.data(), seed.data() + seed.size())),
              "5eb00bbddcf069084889a8ab9155568165f5c453ccb85e70811aaed6f6da5fc19a5ac40b389cd370d086206dec8aa6c43daea"
              "6690f20ad3d8d48b2d2ce9e38e4");

    // One row per check. Twelve listed words can still fail the checksum; an unlisted word is
    // reported by its place counted from 1, here "word 12"; a wrong count is reported as the
    // number found, 11 or 0.
    const struct {
        std::string phrase;
        std::string error;
    } refused[] = {
        {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon", "checksum"},
        {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon zorvish", "word 12"},
        {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about", "got 11"},
        {"", "got 0"},
    };
    for (const auto& row : refused) {
        auto result = chain::normalized_mnemonic(row.phrase);
        ASSERT_FALSE(result.ok()) << row.phrase;
        EXPECT_NE(result.error().find(row.error), std::string::npos) << result.error();
    }
}

// Compares the private key at four depths of one chain, so a failure shows at which step the
// derivation goes wrong.
TEST(KeyDerivation, FollowsTheFirstPublishedVector) {
    SecretBytes seed(16);
    // The vector's seed is the sixteen bytes 00 01 02 up to 0f.
    for (int i = 0; i < 16; ++i) seed.data()[i] = static_cast<std::uint8_t>(i);
    const struct {
        // The top bit marks a hardened step: 0x80000002 is step 2 hardened, and a plain 1 is an
        // ordinary step. The last row is thus m/0'/1/2', and the empty path gives the master key
        // itself.
        std::vector<std::uint32_t> path;
        const char* key;
    } rows[] = {
        {{}, "e8f32e723decf4051aefac8e2c93c9c5b214313817cdb01a1494b917c8436b35"},
        {{0x80000000u}, "edb2e14f9ee77d26dd93b4ecede8d16ed408ce149b6cd80b0715a2d911a0afea"},
        {{0x80000000u, 1}, "3c6cb8d0f6a264c91ea8b5030fadaa8e538b020f0a387421a12de9319dc93368"},
        {{0x80000000u, 1, 0x80000002u}, "cbce0d719ecf7431d88e6a89fa1483e02e35092af60c042b1df2ff59fa424dca"},
    };
    for (const auto& row : rows) {
        auto key = chain::derive_private_key(seed, row.path);
        ASSERT_TRUE(key.ok()) << key.error();
        EXPECT_EQ(key_hex(key.value()), row.key) << row.path.size();
    }
}

// Holds the digest against expected_digest, computed apart from signature_digest, for a
// transaction that mixes plain and token coins.
TEST(SignatureDigest, MatchesTheRulesForPlainAndTokenCoins) {
    chain::Transaction tx;
    // The two inputs differ in coin, index and sequence number, so a digest that mixed them up
    // would not match.
    tx.inputs = {{Bytes(32, 0x11), 1, {}, 0xffffffff}, {Bytes(32, 0x22), 0, {}, 0xfffffffe}};
    tx.outputs = {{5000, Bytes{0x76, 0xa9, 0x14}, std::nullopt},
                  {1000, Bytes{0xa9, 0x14},
                   chain::TokenData{Bytes(32, 0x33), 0, chain::NftData{chain::NftCapability::none, {1, 2}}}}};
    tx.locktime = 7;
    // Listed in the order of the inputs: entry 0 is the plain coin the first input spends, entry 1
    // the token coin of the second.
    const std::vector<chain::SourceOutput> sources = {{Bytes{0x51}, 9000, std::nullopt},
                                                      {Bytes{0x52}, 800,
                                                       chain::TokenData{Bytes(32, 0x44), 10, std::nullopt}}};
    const chain::PrivateKey key = chain::generate_private_key();
    for (std::size_t index : {0u, 1u}) {
        // The covered bytecode ends in the index, so it differs between the two inputs too.
        const Bytes covered = {0x53, static_cast<std::uint8_t>(index)};
        const Bytes digest = expected_digest(tx, sources, index, covered);
        EXPECT_EQ(chain::signature_digest(tx, sources, index, covered), digest) << index;
        EXPECT_TRUE(
            signature_valid(chain::public_key_of(key), chain::sign_input(key, tx, sources, index, covered), digest));
    }
    // The digest commits to the value spent.
    auto cheaper = sources;
    // 9000 becomes 8999 in the list of spent coins while the transaction stays the same, and the
    // digest must still change.
    cheaper[0].value -= 1;
    EXPECT_NE(chain::signature_digest(tx, cheaper, 0, {0x53, 0}), chain::signature_digest(tx, sources, 0, {0x53, 0}));
}

}  // namespace
}  // namespace zorvs::wallet::test
