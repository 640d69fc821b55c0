// Hashes, CashAddr and Electrum scripthashes against published vectors.
#include <gtest/gtest.h>

#include "chain/bytes.hpp"
#include "chain/cashaddr.hpp"

namespace zorvs::backend::chain {
namespace {

// Takes the characters as they are, without a closing zero, so the empty string gives an empty
// input.
Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
// For constants in the tests only: the result is taken without a check, so the text must be valid
// hex.
Bytes hex(const std::string& text) { return bytes_from_hex(text).value(); }

// The lengths are chosen around the 64-byte blocks in which RIPEMD-160 works: nothing at all, a
// short text, one whose padding spills over, and a long run of whole blocks.
TEST(Hashes, MatchPublishedDigests) {
    EXPECT_EQ(hex_of(ripemd160(text_bytes(""))), "9c1185a5c5e9fc54612808977ee8f548b2258d31");
    EXPECT_EQ(hex_of(ripemd160(text_bytes("abc"))), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
    // These 56 bytes fit in one block, but the padding byte and the 8-byte length after them do
    // not (56 + 1 + 8 = 65), so a second block is needed.
    EXPECT_EQ(hex_of(ripemd160(text_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "12a053384a9c0c88e405a06c27dcf49ada62eb2b");
    // A million bytes are exactly 15625 blocks, so the padding forms a block of its own. The round
    // brackets matter: they ask for a million copies, where braces would list two bytes.
    EXPECT_EQ(hex_of(ripemd160(Bytes(1000000, 'a'))), "52783243c1697bdbe16d37f97f68f08325dc1528");
    // The generator point's compressed key, whose HASH160 every Bitcoin test suite uses.
    EXPECT_EQ(hex_of(hash160(hex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"))),
              "751e76e8199196d454941c45d1b3a323f1433bd6");
}

// One address with the parts it must decode to. The text may be in upper case or lack its prefix,
// while the prefix and hash are given in the lower-case form that decoding yields.
struct AddressCase {
    const char* text;
    const char* prefix;
    // Type 0 stands for a key hash and 1 for a script hash. Type 15 decodes too, though no locking
    // bytecode exists for it.
    std::uint8_t type;
    const char* hash;
};

// The published examples and test vectors of the CashAddr format.
const AddressCase kAddressCases[] = {
    {"bitcoincash:qpm2qsznhks23z7629mms6s4cwef74vcwvy22gdx6a", "bitcoincash", 0,
     "76a04053bda0a88bda5177b86a15c3b29f559873"},
    {"bitcoincash:qr95sy3j9xwd2ap32xkykttr4cvcu7as4y0qverfuy", "bitcoincash", 0,
     "cb481232299cd5743151ac4b2d63ae198e7bb0a9"},
    {"bitcoincash:qqq3728yw0y47sqn6l2na30mcw6zm78dzqre909m2r", "bitcoincash", 0,
     "011f28e473c95f4013d7d53ec5fbc3b42df8ed10"},
    {"bitcoincash:ppm2qsznhks23z7629mms6s4cwef74vcwvn0h829pq", "bitcoincash", 1,
     "76a04053bda0a88bda5177b86a15c3b29f559873"},
    {"bitcoincash:pr95sy3j9xwd2ap32xkykttr4cvcu7as4yc93ky28e", "bitcoincash", 1,
     "cb481232299cd5743151ac4b2d63ae198e7bb0a9"},
    {"bitcoincash:pqq3728yw0y47sqn6l2na30mcw6zm78dzq5ucqzc37", "bitcoincash", 1,
     "011f28e473c95f4013d7d53ec5fbc3b42df8ed10"},
    {"bitcoincash:qr6m7j9njldwwzlg9v7v53unlr4jkmx6eylep8ekg2", "bitcoincash", 0,
     "f5bf48b397dae70be82b3cca4793f8eb2b6cdac9"},
    {"bchtest:pr6m7j9njldwwzlg9v7v53unlr4jkmx6eyvwc0uz5t", "bchtest", 1, "f5bf48b397dae70be82b3cca4793f8eb2b6cdac9"},
    {"pref:pr6m7j9njldwwzlg9v7v53unlr4jkmx6ey65nvtks5", "pref", 1, "f5bf48b397dae70be82b3cca4793f8eb2b6cdac9"},
    {"prefix:0r6m7j9njldwwzlg9v7v53unlr4jkmx6ey3qnjwsrf", "prefix", 15, "f5bf48b397dae70be82b3cca4793f8eb2b6cdac9"},
    {"bitcoincash:q9adhakpwzztepkpwp5z0dq62m6u5v5xtyj7j3h2ws4mr9g0", "bitcoincash", 0,
     "7adbf6c17084bc86c1706827b41a56f5ca32865925e946ea"},
    // Upper case, and no prefix (read as bitcoincash).
    {"BITCOINCASH:QPM2QSZNHKS23Z7629MMS6S4CWEF74VCWVY22GDX6A", "bitcoincash", 0,
     "76a04053bda0a88bda5177b86a15c3b29f559873"},
    {"qpm2qsznhks23z7629mms6s4cwef74vcwvy22gdx6a", "bitcoincash", 0, "76a04053bda0a88bda5177b86a15c3b29f559873"},
};

// Goes both ways: the address is split into its parts, then rebuilt from the expected parts and
// not from the decoded ones, so an error shared by both directions cannot cancel out. Most hashes
// have 20 bytes; one has 24, which exercises another size code.
TEST(CashAddr, DecodesAndEncodesThePublishedVectors) {
    for (const AddressCase& sample : kAddressCases) {
        SCOPED_TRACE(sample.text);
        auto decoded = decode_cashaddr(sample.text);
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        EXPECT_EQ(decoded.value().prefix, sample.prefix);
        EXPECT_EQ(decoded.value().type, sample.type);
        EXPECT_EQ(hex_of(decoded.value().hash), sample.hash);
        std::string lower = sample.text;
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Encoding gives lower case with the prefix written out, so the sample is brought to that
        // form first: a bare "qpm2..." becomes "bitcoincash:qpm2...".
        if (lower.find(':') == std::string::npos) lower = "bitcoincash:" + lower;
        EXPECT_EQ(encode_cashaddr(sample.prefix, sample.type, hex(sample.hash)), lower);
    }
}

// Each kind of damage has its own reason, and the test looks for that reason within the message,
// so an address refused on other grounds fails the test.
TEST(CashAddr, RefusesDamagedAddresses) {
    const std::pair<const char*, const char*> cases[] = {
        {"bitcoincash:qpm2qsznhks23z7629mms6s4cwef74vcwvy22gdx6c", "bad checksum"},  // last character changed
        {"bitcoincash:qpm2qsznhks23z7629mms6s4cwef74vcwvy22gdx6", "bad checksum"},   // one character short
        {"bchtest:qpm2qsznhks23z7629mms6s4cwef74vcwvy22gdx6a", "bad checksum"},      // prefix is checksummed
        {"bitcoincash:Qpm2qsznhks23z7629mms6s4cwef74vcwvy22gdx6a", "mixed case"},
        {"bitcoincash:qpm2qsznhks23z7629mms6s4cwef74vcwvy22gdx6b", "bad character"},  // "b" is not in the set
        {"bitcoincash:qexample", "too short"},
        // The base58 forms of the first block's reward and of a script hash.
        {"1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa", "is a legacy address"},
        {"3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy", "is a legacy address"},
    };
    for (const auto& [text, reason] : cases) {
        auto decoded = decode_cashaddr(text);
        ASSERT_FALSE(decoded.ok()) << text;
        EXPECT_NE(decoded.error().find(reason), std::string::npos) << text << ": " << decoded.error();
    }
    // A version byte whose size bits disagree with the payload length.
    const std::string wrong_size = encode_cashaddr("bitcoincash", 0, Bytes(21, 0x11));
    EXPECT_FALSE(decode_cashaddr(wrong_size).ok());
}

// Follows one address through to the key under which an Electrum server files its coins: address,
// locking bytecode, script hash.
TEST(CashAddr, LockingBytecodeAndElectrumScripthash) {
    // The address of the first block's reward, the example of the Electrum protocol's documentation.
    auto address = decode_cashaddr("bitcoincash:qp3wjpa3tjlj042z2wv7hahsldgwhwy0rq9sywjpyy");
    ASSERT_TRUE(address.ok()) << address.error();
    auto locking = locking_bytecode_of(address.value());
    ASSERT_TRUE(locking.ok());
    // The bytecode is 76 a9 (duplicate, HASH160), 14 (push 20 bytes), the hash itself, then 88 ac
    // (compare, check the signature).
    EXPECT_EQ(hex_of(locking.value()), "76a91462e907b15cbf27d5425399ebf6f0fb50ebb88f1888ac");
    // The SHA-256 of the locking bytecode with its bytes reversed, as the Electrum protocol writes
    // it. Unreversed, the hex would begin with 6191c3.
    EXPECT_EQ(electrum_scripthash(locking.value()), "8b01df4e368ea28f8dc0423bcf7a4923e3a12d307c875e47a0cfbf90b5c39161");

    // Token-aware forms lock like their plain forms; P2SH locks to the script hash.
    CashAddress tokens = address.value();
    // Only the type changes and the hash stays, so equal bytecode shows that the token form adds
    // nothing to the lock.
    tokens.type = static_cast<std::uint8_t>(AddressType::p2pkh_with_tokens);
    EXPECT_EQ(locking_bytecode_of(tokens).value(), locking.value());
    auto script_hash = decode_cashaddr("bitcoincash:ppm2qsznhks23z7629mms6s4cwef74vcwvn0h829pq");
    // A script hash locks with a9 14, the hash and 87: no duplicate and no signature check.
    EXPECT_EQ(hex_of(locking_bytecode_of(script_hash.value()).value()),
              "a91476a04053bda0a88bda5177b86a15c3b29f55987387");
    // The address itself is well formed and decodes; the refusal comes only when a locking script
    // is asked for type 15.
    auto odd = decode_cashaddr("prefix:0r6m7j9njldwwzlg9v7v53unlr4jkmx6ey3qnjwsrf");
    EXPECT_FALSE(locking_bytecode_of(odd.value()).ok());
}

}  // namespace
}  // namespace zorvs::backend::chain
