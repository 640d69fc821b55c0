/*
 * Translates between address text, its prefix, type and hash, and the locking bytecode that coins
 * are sent to. Decoding folds the case, verifies the checksum over prefix and payload, then
 * regroups five-bit characters into a version byte and a hash; encoding runs the same steps
 * backwards. Both directions share checksum_input and polymod, so they cannot disagree on what the
 * checksum covers. locking_bytecode_of turns a decoded address into a script, and
 * electrum_scripthash turns a script into the key for server queries.
 */
#include "chain/cashaddr.hpp"

#include <algorithm>
#include <string_view>

#include <cctype>

namespace zorvs::backend::chain {

namespace {

// A character's position is its five-bit value: q is 0, p is 1, z is 2. The digit 1 and the
// letters b, i and o do not occur.
const char kCharset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// Remainder of the values as a polynomial over five-bit symbols, held in 40 bits. It is zero for a
// sequence that ends in its correct checksum.
std::uint64_t polymod(const std::vector<std::uint8_t>& values) {
    std::uint64_t checksum = 1;
    for (std::uint8_t value : values) {
        // These are the five bits about to be shifted out; each set bit folds in one generator
        // constant. The mask below keeps 35 bits, so the shifted value fits in 40 again.
        const std::uint8_t top = static_cast<std::uint8_t>(checksum >> 35);
        checksum = ((checksum & 0x07ffffffffULL) << 5) ^ value;
        if (top & 0x01) checksum ^= 0x98f2bc8e61ULL;
        if (top & 0x02) checksum ^= 0x79b76d99e2ULL;
        if (top & 0x04) checksum ^= 0xf33e5fb3c4ULL;
        if (top & 0x08) checksum ^= 0xae2eabe2a8ULL;
        if (top & 0x10) checksum ^= 0x1e4f43e470ULL;
    }
    return checksum ^ 1;
}

std::vector<std::uint8_t> checksum_input(const std::string& prefix, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> values;
    // The low five bits of a letter are the same in both cases: b and B both give 2. The zero
    // after the prefix separates it from the payload.
    for (char c : prefix) values.push_back(static_cast<std::uint8_t>(c & 0x1f));
    values.push_back(0);
    values.insert(values.end(), data.begin(), data.end());
    return values;
}

// The code kept in the low three bits of the version byte. The -1 for other sizes equals no
// three-bit value, so decoding refuses them.
int size_code(std::size_t hash_size) {
    switch (hash_size) {
        case 20: return 0;
        case 24: return 1;
        case 28: return 2;
        case 32: return 3;
        case 40: return 4;
        case 48: return 5;
        case 56: return 6;
        case 64: return 7;
        default: return -1;
    }
}

}  // namespace

Result<CashAddress> decode_cashaddr(const std::string& text, const std::string& default_prefix) {
    // The old base58 form (1…, 3…, and m…, n…, 2… on test networks) is a
    // frequent paste; its case mix would otherwise be all the error says.
    static constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    // The length test comes first, so front() is not reached on empty text. It also lets CashAddr
    // text with a 20-byte hash through, whose payload alone has 42 characters.
    if (text.size() >= 26 && text.size() <= 35 &&
        std::string_view("13mn2").find(text.front()) != std::string_view::npos &&
        std::all_of(text.begin(), text.end(), [](char c) { return kBase58.find(c) != std::string_view::npos; })) {
        return fail("Invalid address: " + text + " is a legacy address; use its CashAddr form (" +
                    (default_prefix.empty() ? std::string("bitcoincash") : default_prefix) + ":…)");
    }
    bool lower = false, upper = false;
    for (char c : text) {
        if (std::islower(static_cast<unsigned char>(c))) lower = true;
        if (std::isupper(static_cast<unsigned char>(c))) upper = true;
    }
    // Has to run before the folding below, which removes the evidence. Text all in upper case is
    // accepted.
    if (lower && upper) return fail("Invalid address: mixed case");
    std::string folded;
    for (char c : text) folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));

    CashAddress address;
    std::string payload_text;
    // A colon at the very start gives an empty prefix, which is refused below; the default applies
    // when there is no colon at all.
    if (auto colon = folded.rfind(':'); colon != std::string::npos) {
        address.prefix = folded.substr(0, colon);
        payload_text = folded.substr(colon + 1);
    } else {
        address.prefix = default_prefix;
        payload_text = folded;
    }
    if (address.prefix.empty()) return fail("Invalid address: empty prefix");
    for (char c : address.prefix) {
        // Bytes above 0x7e are refused whether char is signed or not: as negative values they fall
        // under the first test, otherwise under the second.
        if (c < 0x21 || c > 0x7e || std::isdigit(static_cast<unsigned char>(c))) {
            return fail("Invalid address: bad prefix");
        }
    }
    // Eight checksum characters and at least two more, the fewest that can hold the version byte.
    // The resize further down relies on it.
    if (payload_text.size() < 8 + 2) return fail("Invalid address: too short");

    std::vector<std::uint8_t> data;
    for (char c : payload_text) {
        // The search is limited to 32 characters, so a zero byte in the input does not match the
        // string's terminator.
        const char* found = std::char_traits<char>::find(kCharset, 32, c);
        if (found == nullptr) return fail("Invalid address: bad character");
        data.push_back(static_cast<std::uint8_t>(found - kCharset));
    }
    if (polymod(checksum_input(address.prefix, data)) != 0) return fail("Invalid address: bad checksum");
    data.resize(data.size() - 8);

    // Five-bit groups to bytes; what is left over must be fewer than five zero bits.
    Bytes bytes;
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::uint8_t value : data) {
        // A 20-byte hash and its version byte are 168 bits, carried by 34 characters or 170 bits;
        // the last 2 bits are padding. Masking after each step keeps just the unused bits, so the
        // accumulator cannot overflow.
        accumulator = accumulator << 5 | value;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(accumulator >> bits));
        }
        accumulator &= (1u << bits) - 1;
    }
    if (bits >= 5 || accumulator != 0) return fail("Invalid address: bad padding");
    if (bytes.empty()) return fail("Invalid address: no payload");

    const std::uint8_t version = bytes[0];
    if (version & 0x80) return fail("Invalid address: reserved version bit set");
    // Below the reserved top bit come four type bits and three size bits. Version 0x0b reads as
    // type 1 with size code 3: P2SH with a 32-byte hash.
    address.type = static_cast<std::uint8_t>(version >> 3 & 0x0f);
    address.hash.assign(bytes.begin() + 1, bytes.end());
    if (size_code(address.hash.size()) != (version & 0x07)) return fail("Invalid address: hash size mismatch");
    return address;
}

// Expects a lower-case prefix and a hash of a size size_code knows; it checks neither.
std::string encode_cashaddr(const std::string& prefix, std::uint8_t type, const Bytes& hash) {
    Bytes bytes;
    bytes.push_back(static_cast<std::uint8_t>((type & 0x0f) << 3 | (size_code(hash.size()) & 0x07)));
    bytes.insert(bytes.end(), hash.begin(), hash.end());
    std::vector<std::uint8_t> data;
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::uint8_t byte : bytes) {
        accumulator = accumulator << 8 | byte;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            data.push_back(static_cast<std::uint8_t>(accumulator >> bits & 0x1f));
        }
        accumulator &= (1u << bits) - 1;
    }
    // Fills the last group with zero bits on the right. The 168 bits of a 20-byte hash give 33
    // full groups and 3 bits over, which are shifted left by 2.
    if (bits > 0) data.push_back(static_cast<std::uint8_t>(accumulator << (5 - bits) & 0x1f));
    std::vector<std::uint8_t> with_zeros = checksum_input(prefix, data);
    // Eight zeros hold the checksum's place. Putting the resulting remainder there instead makes
    // polymod over the whole sequence zero, which is what decoding tests.
    with_zeros.insert(with_zeros.end(), 8, 0);
    const std::uint64_t checksum = polymod(with_zeros);
    // Highest five bits first: the shifts run from 35 down to 0.
    for (int i = 0; i < 8; ++i) data.push_back(static_cast<std::uint8_t>(checksum >> (5 * (7 - i)) & 0x1f));
    std::string text = prefix + ":";
    for (std::uint8_t value : data) text.push_back(kCharset[value]);
    return text;
}

Result<Bytes> locking_bytecode_of(const CashAddress& address) {
    const bool key_hash = address.type == static_cast<std::uint8_t>(AddressType::p2pkh) ||
                          address.type == static_cast<std::uint8_t>(AddressType::p2pkh_with_tokens);
    const bool script_hash = address.type == static_cast<std::uint8_t>(AddressType::p2sh) ||
                             address.type == static_cast<std::uint8_t>(AddressType::p2sh_with_tokens);
    // The byte 0x14 pushes the 20 bytes that follow; the finished script has 25 bytes. A key hash
    // of another size drops through to the failure at the end.
    if (key_hash && address.hash.size() == 20) {
        Bytes script = {0x76, 0xa9, 0x14};  // OP_DUP OP_HASH160 <20>
        script.insert(script.end(), address.hash.begin(), address.hash.end());
        script.insert(script.end(), {0x88, 0xac});  // OP_EQUALVERIFY OP_CHECKSIG
        return script;
    }
    if (script_hash && (address.hash.size() == 20 || address.hash.size() == 32)) {
        // OP_HASH160 <20> OP_EQUAL, or OP_HASH256 <32> OP_EQUAL
        Bytes script = {static_cast<std::uint8_t>(address.hash.size() == 20 ? 0xa9 : 0xaa),
                        static_cast<std::uint8_t>(address.hash.size())};
        // The second byte is both the hash length and the opcode pushing that many bytes. The
        // script comes to 23 bytes for a 20-byte hash and 35 for a 32-byte one.
        script.insert(script.end(), address.hash.begin(), address.hash.end());
        script.push_back(0x87);
        return script;
    }
    return fail("Unsupported address type");
}

// Works on the script and not on the address, so an address and its token-aware form share one
// name.
std::string electrum_scripthash(const Bytes& locking_bytecode) { return hex_of(reversed(sha256(locking_bytecode))); }

}  // namespace zorvs::backend::chain
