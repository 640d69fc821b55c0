/*
 * Converts byte strings to hex and back and computes the hashes that addresses and transactions
 * are built on. SHA-256 comes from libsodium, while RIPEMD-160 is worked out here: ripemd160 pads
 * the message and passes it in 64-byte blocks to compress, which mixes each into five state words.
 * double_sha256 and hash160 chain these functions. The functions share no mutable state and return
 * new values.
 */
#include "chain/bytes.hpp"

#include <algorithm>
#include <array>

#include <sodium.h>

namespace zorvs::backend::chain {

std::string hex_of(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        // High half first, so the byte 0xa9 becomes "a9".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

std::optional<Bytes> bytes_from_hex(std::string_view hex) {
    // Empty text passes and gives an empty byte string, which callers can tell from the failure
    // value.
    if (hex.size() % 2 != 0) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]);
        const int low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "a9" high is 10 and low is 9: 10 << 4 | 9 is 169. The shift binds tighter than the
        // or.
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

Bytes reversed(Bytes bytes) {
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

Bytes sha256(const Bytes& data) {
    // Sized before the call because libsodium writes its 32 bytes through the bare pointer.
    Bytes digest(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(digest.data(), data.data(), data.size());
    return digest;
}

Bytes double_sha256(const Bytes& data) { return sha256(sha256(data)); }

namespace {

// RIPEMD-160 as published by Dobbertin, Bosselaers and Preneel; libsodium has
// no implementation and HASH160 needs nothing else from a larger library.
std::uint32_t rotate_left(std::uint32_t value, int count) { return value << count | value >> (32 - count); }

// Takes a round from 0 to 4. Case 1 picks bits of y where x is set and of z elsewhere; case 3
// picks x where z is set and y elsewhere.
std::uint32_t round_function(int round, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    switch (round) {
        case 0: return x ^ y ^ z;
        case 1: return (x & y) | (~x & z);
        case 2: return (x | ~y) ^ z;
        case 3: return (x & z) | (y & ~z);
        default: return x ^ (y | ~z);
    }
}

// Mixes one block of exactly 64 bytes into the state. Two lines of 80 steps start from the same
// state and read the same 16 words in different orders with different rotations; their results are
// combined at the end. A single wrong table entry changes the digests, so check any edit against
// known test vectors.
void compress(std::array<std::uint32_t, 5>& state, const std::uint8_t* block) {
    static const int kLeftWord[80] = {0,  1, 2,  3, 4,  5,  6, 7,  8, 9,  10, 11, 12, 13, 14, 15, 7,  4,  13, 1,
                                      10, 6, 15, 3, 12, 0,  9, 5,  2, 14, 11, 8,  3,  10, 14, 4,  9,  15, 8,  1,
                                      2,  7, 0,  6, 13, 11, 5, 12, 1, 9,  11, 10, 0,  8,  12, 4,  13, 3,  7,  15,
                                      14, 5, 6,  2, 4,  0,  5, 9,  7, 12, 2,  10, 14, 1,  3,  8,  11, 6,  15, 13};
    static const int kRightWord[80] = {5,  14, 7,  0,  9,  2,  11, 4,  13, 6, 15, 8, 1,  10, 3,  12, 6, 11, 3, 7,
                                       0,  13, 5,  10, 14, 15, 8,  12, 4,  9, 1,  2, 15, 5,  1,  3,  7, 14, 6, 9,
                                       11, 8,  12, 2,  10, 0,  4,  13, 8,  6, 4,  1, 3,  11, 15, 0,  5, 12, 2, 13,
                                       9,  7,  10, 14, 12, 15, 10, 4,  1,  5, 8,  7, 6,  2,  13, 14, 0, 3,  9, 11};
    static const int kLeftShift[80] = {11, 14, 15, 12, 5, 8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,  7,  6,  8,  13,
                                       11, 9,  7,  15, 7, 12, 15, 9,  11, 7,  13, 12, 11, 13, 6,  7,  14, 9,  13, 15,
                                       14, 8,  13, 6,  5, 12, 7,  5,  11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,
                                       8,  6,  5,  12, 9, 15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
    static const int kRightShift[80] = {8,  9,  9,  11, 13, 15, 15, 5, 7,  7,  8,  11, 14, 14, 12, 6,  9,  13, 15, 7,
                                        12, 8,  9,  11, 7,  7,  12, 7, 6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,  14,
                                        12, 13, 5,  14, 13, 13, 7,  5, 15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,
                                        12, 5,  15, 8,  8,  5,  12, 9, 12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
    static const std::uint32_t kLeftConstant[5] = {0x00000000, 0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xa953fd4e};
    static const std::uint32_t kRightConstant[5] = {0x50a28be6, 0x5c4dd124, 0x6d703ef3, 0x7a6d76e9, 0x00000000};

    std::uint32_t words[16];
    for (int i = 0; i < 16; ++i) {
        // Words are little-endian: the bytes 01 02 03 04 give 0x04030201. Building them byte by
        // byte gives the same result on any host and needs no alignment.
        words[i] = std::uint32_t(block[4 * i]) | std::uint32_t(block[4 * i + 1]) << 8 |
                   std::uint32_t(block[4 * i + 2]) << 16 | std::uint32_t(block[4 * i + 3]) << 24;
    }
    std::uint32_t al = state[0], bl = state[1], cl = state[2], dl = state[3], el = state[4];
    std::uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
    for (int j = 0; j < 80; ++j) {
        // Sixteen steps make a round. The right line runs the functions backwards: at step 20 the
        // round is 1, so the left line uses function 1 and the right line function 3. The right
        // constants are already stored in step order and take the plain round.
        const int round = j / 16;
        std::uint32_t t = rotate_left(al + round_function(round, bl, cl, dl) + words[kLeftWord[j]] +
                                          kLeftConstant[round],
                                      kLeftShift[j]) +
                          el;
        // The order of these assignments matters, as each variable is copied on before it is
        // overwritten; t goes in last.
        al = el, el = dl, dl = rotate_left(cl, 10), cl = bl, bl = t;
        t = rotate_left(ar + round_function(4 - round, br, cr, dr) + words[kRightWord[j]] + kRightConstant[round],
                        kRightShift[j]) +
            er;
        ar = er, er = dr, dr = rotate_left(cr, 10), cr = br, br = t;
    }
    // Kept aside because state[0] is still needed for state[4] below, and its old value would be
    // lost if it were set first.
    const std::uint32_t t = state[1] + cl + dr;
    state[1] = state[2] + dl + er;
    state[2] = state[3] + el + ar;
    state[3] = state[4] + al + br;
    state[4] = state[0] + bl + cr;
    state[0] = t;
}

}  // namespace

// Pads to whole blocks: a 0x80 byte, zeros up to 56 modulo 64, then eight bytes of length. A
// 3-byte message gets 52 zeros and fills one block; a 56-byte one has no room left for the length
// and grows to 128 bytes, two blocks.
Bytes ripemd160(const Bytes& data) {
    std::array<std::uint32_t, 5> state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    Bytes padded = data;
    padded.push_back(0x80);
    while (padded.size() % 64 != 56) padded.push_back(0);
    // The length of the message itself in bits, not of the padded copy, written lowest byte first.
    const std::uint64_t bit_length = static_cast<std::uint64_t>(data.size()) * 8;
    for (int i = 0; i < 8; ++i) padded.push_back(static_cast<std::uint8_t>(bit_length >> (8 * i)));
    for (std::size_t offset = 0; offset < padded.size(); offset += 64) compress(state, padded.data() + offset);
    Bytes digest;
    // State words leave in the same little-endian order in which the block was read, 5 times 4
    // bytes making 20.
    for (std::uint32_t word : state) {
        for (int i = 0; i < 4; ++i) digest.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
    return digest;
}

// The inner digest is 32 bytes, which pads to a single block, so compress runs once.
Bytes hash160(const Bytes& data) { return ripemd160(sha256(data)); }

}  // namespace zorvs::backend::chain
