/*
 * Checks that a stream of bytes is the content a CID names. The CID is parsed into version, codec
 * and digest; the bytes are then either hashed as a whole (raw codec) or cut into chunks from
 * which the UnixFS tree is rebuilt (dag-pb), and the resulting root digest is compared. Create
 * comes first, update may follow any number of times with pieces of any size, and finish comes
 * once at the end because it uses up the collected state. A dag-pb file matches only if it was
 * added with the chunk size and link count used here.
 */
#include "backups/cid.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace zorvs::backend::cid {

namespace {

using Bytes = std::string;  // binary

constexpr std::uint64_t kCodecRaw = 0x55;
constexpr std::uint64_t kCodecDagPb = 0x70;
constexpr std::uint64_t kHashSha256 = 0x12;
constexpr std::size_t kDigestSize = 32;
// Chunk size and links per parent shape the tree, so changing either gives the same bytes another
// root digest. One full parent over leaves covers 174 x 256 KiB = 43.5 MiB.
constexpr std::size_t kChunkSize = 256 * 1024;
constexpr std::size_t kMaxLinks = 174;
constexpr std::uint64_t kUnixFsFile = 2;

// The version stays 0 for the bare "Qm" form. After a successful parse the digest is exactly 32
// bytes long.
struct Parsed {
    int version = 0;
    std::uint64_t codec = 0;
    Bytes digest;
};

// Keeps the number so far in base 256 and, for each character, multiplies it by 58 and adds the
// character's index. "21" goes from 1 to 1 x 58 + 0 = 58, a single byte. A character outside the
// alphabet gives no result.
std::optional<Bytes> base58btc(std::string_view text) {
    static constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    std::vector<unsigned char> number;  // big-endian
    for (const char c : text) {
        const auto at = kAlphabet.find(c);
        if (at == std::string_view::npos) return std::nullopt;
        unsigned carry = static_cast<unsigned>(at);
        for (auto it = number.rbegin(); it != number.rend(); ++it) {
            carry += 58u * *it;
            *it = static_cast<unsigned char>(carry & 0xff);
            carry >>= 8;
        }
        while (carry != 0) {
            number.insert(number.begin(), static_cast<unsigned char>(carry & 0xff));
            carry >>= 8;
        }
    }
    // Leading '1' characters stand for zero bytes, which the number itself cannot show. They are
    // counted and put back in front: "112" decodes to 00 00 01.
    const auto zeros = static_cast<std::size_t>(
        std::find_if(text.begin(), text.end(), [](char c) { return c != '1'; }) - text.begin());
    Bytes out(zeros, '\0');
    out.append(number.begin(), number.end());
    return out;
}

// Gathers five bits per character and gives out a byte once eight are there. "me" is 12 and 4, so
// the buffer holds 388 in ten bits; shifted right by two that is 97, the letter a. The bits left
// at the end are dropped, and padding characters are refused.
std::optional<Bytes> base32_lower(std::string_view text) {
    Bytes out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        int value;
        if (c >= 'a' && c <= 'z') value = c - 'a';
        else if (c >= '2' && c <= '7') value = c - '2' + 26;
        else return std::nullopt;
        buffer = (buffer << 5) | static_cast<unsigned>(value);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    return out;
}

// Reads seven bits per byte, lowest group first, and leaves the offset just past the number: 80 01
// gives 128. Input that ends too early, or a number longer than nine bytes, gives no result.
std::optional<std::uint64_t> read_varint(std::string_view bytes, std::size_t& at) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 63 && at < bytes.size(); shift += 7) {
        const auto byte = static_cast<unsigned char>(bytes[at++]);
        value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
}

// The high bit marks that more bytes follow: 300 becomes AC 02. Zero still writes one byte.
void put_varint(Bytes& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// A multihash: sha2-256 only, the one IPFS adds with.
Result<Bytes> read_multihash(std::string_view bytes, std::size_t at) {
    const auto code = read_varint(bytes, at);
    const auto length = read_varint(bytes, at);
    if (!code || !length) return fail("The CID is malformed");
    if (*code != kHashSha256 || *length != kDigestSize)
        return fail("The CID uses a hash function this program cannot check");
    // The digest must fill the rest exactly, so trailing bytes after it are refused too.
    if (bytes.size() - at != kDigestSize) return fail("The CID is malformed");
    return Bytes(bytes.substr(at));
}

Result<Parsed> parse(const std::string& cid) {
    Parsed parsed;
    // A version 0 CID is a bare base58 multihash with no encoding prefix, so it is recognised by
    // its length and its first two letters before any prefix is looked at.
    if (cid.size() == 46 && cid.rfind("Qm", 0) == 0) {
        const auto bytes = base58btc(cid);
        if (!bytes) return fail("The CID is malformed");
        parsed.codec = kCodecDagPb;
        parsed.digest = TRY(read_multihash(*bytes, 0));
        return parsed;
    }
    std::optional<Bytes> bytes;
    if (!cid.empty() && (cid[0] == 'b' || cid[0] == 'B')) bytes = base32_lower(std::string_view(cid).substr(1));
    else if (!cid.empty() && cid[0] == 'z') bytes = base58btc(std::string_view(cid).substr(1));
    else return fail("The CID is in an encoding this program cannot read");
    if (!bytes) return fail("The CID is malformed");
    // The offset is shared by the reads that follow, so the multihash starts right where the codec
    // ended.
    std::size_t at = 0;
    const auto version = read_varint(*bytes, at);
    const auto codec = read_varint(*bytes, at);
    if (!version || !codec || *version != 1) return fail("The CID is malformed");
    parsed.version = 1;
    parsed.codec = *codec;
    parsed.digest = TRY(read_multihash(*bytes, at));
    return parsed;
}

Bytes sha256(std::string_view data) {
    Bytes digest(kDigestSize, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return digest;
}

// The binary CID a parent's link holds: a bare multihash under CIDv0.
Bytes link_cid(int version, std::uint64_t codec, const Bytes& digest) {
    Bytes out;
    if (version == 1) {
        put_varint(out, 1);
        put_varint(out, codec);
    }
    put_varint(out, kHashSha256);
    put_varint(out, kDigestSize);
    out += digest;
    return out;
}

// A protobuf field of wire type 2: tag, length, then the bytes. Field 2 gets the tag 2 x 8 + 2 =
// 0x12.
void put_bytes_field(Bytes& out, int field, std::string_view bytes) {
    put_varint(out, static_cast<std::uint64_t>(field) << 3 | 2);
    put_varint(out, bytes.size());
    out.append(bytes);
}

// Wire type 0, so the tag is just the field number times eight: field 3 gives 0x18.
void put_varint_field(Bytes& out, int field, std::uint64_t value) {
    put_varint(out, static_cast<std::uint64_t>(field) << 3);
    put_varint(out, value);
}

// Holds what a parent needs to link to a block, not the block itself, so the chunk's bytes can be
// let go once it is hashed.
struct Node {
    Bytes cid;  // binary, as a link holds it
    Bytes digest;
    std::uint64_t file_size;  // bytes of the file below it
    std::uint64_t tree_size;  // bytes of every block below it, its own included
};

// A raw leaf is the chunk as it is; a UnixFs leaf wraps it in a dag-pb block, so the same chunk
// has a different digest in each.
enum class Leaves { Raw, UnixFs };

// One dag-pb block: links first, then the UnixFS data, as dag-pb orders them.
Node pb_node(int version, const std::vector<Node>& children, std::string_view data, std::uint64_t file_size) {
    // The digest covers this encoding byte for byte, so the order of the fields and the omission
    // of empty data matter. Field 4 repeats once per child, in the order of the links.
    Bytes unixfs;
    put_varint_field(unixfs, 1, kUnixFsFile);
    if (!data.empty()) put_bytes_field(unixfs, 2, data);
    put_varint_field(unixfs, 3, file_size);
    for (const Node& child : children) put_varint_field(unixfs, 4, child.file_size);

    Bytes block;
    std::uint64_t tree_size = 0;
    for (const Node& child : children) {
        Bytes link;
        put_bytes_field(link, 1, child.cid);
        // The empty name is written as a field of length zero; leaving it out would change the
        // digest.
        put_bytes_field(link, 2, "");
        put_varint_field(link, 3, child.tree_size);
        put_bytes_field(block, 2, link);
        tree_size += child.tree_size;
    }
    put_bytes_field(block, 1, unixfs);
    Node node;
    node.digest = sha256(block);
    node.cid = link_cid(version, kCodecDagPb, node.digest);
    node.file_size = file_size;
    // The block's own size is added to that of its children, and the parent above writes this sum
    // into its link.
    node.tree_size = tree_size + block.size();
    return node;
}

// One leaf of a file added with these leaves.
Node leaf(int version, Leaves leaves, std::string_view chunk) {
    if (leaves == Leaves::UnixFs) return pb_node(version, {}, chunk, chunk.size());
    Node node;
    node.digest = sha256(chunk);
    node.cid = link_cid(version, kCodecRaw, node.digest);
    node.file_size = node.tree_size = chunk.size();
    return node;
}

// The root over a file's leaves, in order.
Bytes unixfs_root(int version, Leaves leaves, std::vector<Node> level) {
    // A file of one chunk is that chunk's block; a raw one only if it is the root.
    if (level.size() == 1 && leaves == Leaves::UnixFs) return level.front().digest;
    if (level.size() == 1) return Bytes();  // named by a raw CID, never a dag-pb one
    // Each pass groups the level below by up to 174, until one node is left. 175 leaves make
    // parents over 174 and 1, then a root over those two; the lone leaf gets a parent too, so all
    // leaves lie at the same depth. The level must not be empty, which finish ensures by closing
    // at least one chunk.
    while (level.size() > 1) {
        std::vector<Node> parents;
        for (std::size_t start = 0; start < level.size(); start += kMaxLinks) {
            const auto end = std::min(level.size(), start + kMaxLinks);
            std::vector<Node> children(level.begin() + static_cast<std::ptrdiff_t>(start),
                                       level.begin() + static_cast<std::ptrdiff_t>(end));
            std::uint64_t size = 0;
            for (const Node& child : children) size += child.file_size;
            parents.push_back(pb_node(version, children, {}, size));
        }
        level = std::move(parents);
    }
    return level.front().digest;
}

}  // namespace

// The codec decides which part is in use: the running hash for raw, the chunk and the leaf lists
// for dag-pb.
struct Verifier::State {
    std::string cid;
    Parsed parsed;
    crypto_hash_sha256_state whole;  // codec raw: the body's own digest
    Bytes chunk;                     // dag-pb: the chunk being filled
    bool any_chunk = false;
    std::vector<Node> unixfs_leaves;
    std::vector<Node> raw_leaves;  // CIDv1 only

    // Clearing the chunk makes it look as it did at the start, so any_chunk records that the file
    // was not empty.
    void close_chunk() {
        // CIDv1 files are added with raw leaves, CIDv0 ones with UnixFS leaves;
        // either may have been asked for explicitly, so both are kept.
        unixfs_leaves.push_back(leaf(parsed.version, Leaves::UnixFs, chunk));
        if (parsed.version == 1) raw_leaves.push_back(leaf(1, Leaves::Raw, chunk));
        chunk.clear();
        any_chunk = true;
    }
};

Result<Verifier> Verifier::create(const std::string& cid) {
    auto state = std::make_unique<State>();
    state->cid = cid;
    state->parsed = TRY(parse(cid));
    if (state->parsed.codec != kCodecRaw && state->parsed.codec != kCodecDagPb)
        return fail("The CID names content of a kind this program cannot check");
    // Set up whatever the codec is, though only the raw path feeds and finishes it.
    crypto_hash_sha256_init(&state->whole);
    Verifier verifier;
    verifier.state_ = std::move(state);
    return verifier;
}

// State is defined in this source file, so these members are defaulted here, where it is complete
// and its owner can destroy it. A moved-from Verifier has given its state away and must not be
// updated or finished.
Verifier::Verifier() = default;
Verifier::Verifier(Verifier&&) noexcept = default;
Verifier& Verifier::operator=(Verifier&&) noexcept = default;
Verifier::~Verifier() = default;

void Verifier::update(std::string_view bytes) {
    State& state = *state_;
    if (state.parsed.codec == kCodecRaw) {
        crypto_hash_sha256_update(&state.whole, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        return;
    }
    while (!bytes.empty()) {
        // Never zero, because a chunk is closed as soon as it is full; each round therefore takes
        // at least one byte. A call with 300 KiB closes one chunk and leaves 44 KiB waiting for
        // the next call or for finish.
        const std::size_t room = kChunkSize - state.chunk.size();
        const std::string_view piece = bytes.substr(0, room);
        state.chunk.append(piece);
        bytes.remove_prefix(piece.size());
        if (state.chunk.size() == kChunkSize) state.close_chunk();
    }
}

Status Verifier::finish() {
    State& state = *state_;
    bool matches = false;
    if (state.parsed.codec == kCodecRaw) {
        Bytes digest(kDigestSize, '\0');
        crypto_hash_sha256_final(&state.whole, reinterpret_cast<unsigned char*>(digest.data()));
        matches = digest == state.parsed.digest;
    } else {
        // An empty file is one empty chunk; a full last chunk is already closed.
        if (!state.chunk.empty() || !state.any_chunk) state.close_chunk();
        const int version = state.parsed.version;
        // A version 1 CID does not say which leaves the file was added with, so both trees are
        // tried and either may match. Where the raw list has one leaf its root comes back empty,
        // which cannot equal a 32-byte digest. The lists are moved out, so a second finish would
        // have nothing to compare.
        matches = unixfs_root(version, Leaves::UnixFs, std::move(state.unixfs_leaves)) == state.parsed.digest ||
                  (version == 1 && unixfs_root(1, Leaves::Raw, std::move(state.raw_leaves)) == state.parsed.digest);
    }
    if (!matches) return fail("The IPFS gateway's answer for " + state.cid + " is not the content its CID names");
    return success();
}

// For a body already in memory; it takes the same path as a streamed one, so both give the same
// verdict.
Status verify(const std::string& cid, std::string_view body) {
    Verifier verifier = TRY(Verifier::create(cid));
    verifier.update(body);
    return verifier.finish();
}

}  // namespace zorvs::backend::cid
