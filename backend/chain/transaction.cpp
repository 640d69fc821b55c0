/*
 * Converts transactions between their structs and the network bytes, and describes them as JSON
 * for a wallet to sign. Writing goes through small append functions; reading goes through Reader,
 * which remembers its first failure, so deserialize can read several fields and check once. Both
 * directions share the same field order and the same token prefix rules, and read_locking relies
 * on token_prefix to find where a prefix ends. Ids are kept in display order in the structs and
 * reversed on the way in and out.
 */
#include "chain/transaction.hpp"

#include <cstdint>
#include <stdexcept>

namespace zorvs::backend::chain {

namespace {

// Writes the lowest `size` bytes, least significant first: 0x0102 in two bytes gives 02 01. Higher
// bytes are dropped, so `size` must fit the value.
void append_le(Bytes& out, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void append(Bytes& out, const Bytes& data) { out.insert(out.end(), data.begin(), data.end()); }

std::string byte_text(const Bytes& bytes) { return "<Uint8Array: 0x" + hex_of(bytes) + ">"; }
std::string bigint_text(std::uint64_t value) { return "<bigint: " + std::to_string(value) + "n>"; }

const char* capability_name(NftCapability capability) {
    switch (capability) {
        // The values other than these two, `none` included, read as "none".
        case NftCapability::mutable_: return "mutable";
        case NftCapability::minting: return "minting";
        default: return "none";
    }
}

nlohmann::json token_json(const TokenData& token) {
    nlohmann::json value = {{"amount", bigint_text(token.amount)}, {"category", byte_text(token.category)}};
    if (token.nft) {
        value["nft"] = {{"capability", capability_name(token.nft->capability)},
                        {"commitment", byte_text(token.nft->commitment)}};
    }
    return value;
}

nlohmann::json input_json(const Input& input) {
    return {{"outpointIndex", input.outpoint_index},
            {"outpointTransactionHash", byte_text(input.outpoint_txid)},
            {"sequenceNumber", input.sequence},
            {"unlockingBytecode", byte_text(input.unlocking_bytecode)}};
}

}  // namespace

// Picks the shortest form, which Reader::varint insists on: 252 is the single byte fc, 253 becomes
// fd fd 00, and 515 (0x0203) becomes fd 03 02.
void append_varint(Bytes& out, std::uint64_t value) {
    if (value < 0xfd) {
        out.push_back(static_cast<std::uint8_t>(value));
    } else if (value <= 0xffff) {
        out.push_back(0xfd);
        append_le(out, value, 2);
    } else if (value <= 0xffffffff) {
        out.push_back(0xfe);
        append_le(out, value, 4);
    } else {
        out.push_back(0xff);
        append_le(out, value, 8);
    }
}

void append_push(Bytes& out, const Bytes& data) {
    if (data.size() > 520) throw std::length_error("push larger than 520 bytes");
    // Below 0x4c the length byte is itself the push opcode: a 71-byte signature is led by 0x47.
    // From 76 to 255 bytes a one-byte length follows an opcode, and beyond that a two-byte one.
    if (data.size() < 0x4c) {
        out.push_back(static_cast<std::uint8_t>(data.size()));
    } else if (data.size() <= 0xff) {
        out.push_back(0x4c);  // OP_PUSHDATA1
        out.push_back(static_cast<std::uint8_t>(data.size()));
    } else {
        out.push_back(0x4d);  // OP_PUSHDATA2
        append_le(out, data.size(), 2);
    }
    append(out, data);
}

// Lays out the marker byte, the category, a bitfield, then the commitment and amount as far as
// they exist. A token needs an NFT or a non-zero amount: with neither, the bitfield is 0, which
// read_locking refuses.
Bytes token_prefix(const TokenData& token) {
    if (token.category.size() != 32) throw std::invalid_argument("token category must be 32 bytes");
    constexpr std::uint8_t kHasCommitmentLength = 0x40, kHasNft = 0x20, kHasAmount = 0x10;
    Bytes out = {0xef};  // PREFIX_TOKEN
    append(out, reversed(token.category));
    std::uint8_t bitfield = 0;
    if (token.nft) {
        // The low four bits hold the capability and the high ones say what follows. A minting NFT
        // with a commitment and an amount gives 0x20 + 0x02 + 0x40 + 0x10 = 0x72.
        bitfield |= kHasNft | static_cast<std::uint8_t>(token.nft->capability);
        if (!token.nft->commitment.empty()) bitfield |= kHasCommitmentLength;
    }
    if (token.amount > 0) bitfield |= kHasAmount;
    out.push_back(bitfield);
    if (token.nft && !token.nft->commitment.empty()) {
        append_varint(out, token.nft->commitment.size());
        append(out, token.nft->commitment);
    }
    if (token.amount > 0) append_varint(out, token.amount);
    return out;
}

Bytes serialize(const Transaction& transaction) {
    Bytes out;
    append_le(out, transaction.version, 4);
    append_varint(out, transaction.inputs.size());
    for (const Input& input : transaction.inputs) {
        append(out, reversed(input.outpoint_txid));
        append_le(out, input.outpoint_index, 4);
        append_varint(out, input.unlocking_bytecode.size());
        append(out, input.unlocking_bytecode);
        append_le(out, input.sequence, 4);
    }
    append_varint(out, transaction.outputs.size());
    for (const Output& output : transaction.outputs) {
        append_le(out, output.value, 8);
        // Prefix and bytecode share one length, so a reader that takes the field by its length
        // gets both.
        Bytes script = output.token ? token_prefix(*output.token) : Bytes{};
        append(script, output.locking_bytecode);
        append_varint(out, script.size());
        append(out, script);
    }
    append_le(out, transaction.locktime, 4);
    return out;
}

namespace {

// A cursor over bytes with a sticky failure: once a read fails, later reads give zero or empty
// bytes and ok() stays false. Results are only meaningful after ok() has been checked. It holds a
// reference, so the bytes must outlive it.
class Reader {
public:
    explicit Reader(const Bytes& data) : data_(data) {}
    bool ok() const { return ok_; }
    bool done() const { return at_ == data_.size(); }
    std::uint64_t le(int size) {
        if (!take(static_cast<std::size_t>(size))) return 0;
        std::uint64_t value = 0;
        // take() has already moved the cursor, so the bytes just read lie before `at_`.
        for (int i = 0; i < size; ++i) value |= static_cast<std::uint64_t>(data_[at_ - size + i]) << (8 * i);
        return value;
    }
    // A count or length in its shortest form only, as nodes read it: a longer
    // form of the same number would not write back as it was read.
    std::uint64_t varint() {
        const std::uint64_t first = le(1);
        if (first < 0xfd) return first;
        const std::uint64_t value = le(first == 0xfd ? 2 : first == 0xfe ? 4 : 8);
        // The smallest value each form may hold. The bytes fd 05 00 say 5, which fits in a single
        // byte, so they fail the read.
        const std::uint64_t least = first == 0xfd ? 0xfd : first == 0xfe ? 0x10000 : 0x100000000;
        if (value < least) ok_ = false;
        return value;
    }
    // A length past the end fails the read: the field is not there.
    Bytes bytes(std::uint64_t size) {
        // The size is compared with what remains rather than added to the position, so a huge
        // length cannot overflow. `at_` never passes the end, so the subtraction cannot wrap.
        if (!ok_ || size > data_.size() - at_) {
            ok_ = false;
            return {};
        }
        const auto begin = data_.begin() + static_cast<std::ptrdiff_t>(at_);
        at_ += static_cast<std::size_t>(size);
        return Bytes(begin, begin + static_cast<std::ptrdiff_t>(size));
    }

private:
    bool take(std::size_t size) {
        if (!ok_ || data_.size() - at_ < size) {
            ok_ = false;
            return false;
        }
        at_ += size;
        return true;
    }
    const Bytes& data_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// A locking field: the token prefix (0xef ...) when present, then the bytecode.
bool read_locking(const Bytes& field, Output& output) {
    // Without the marker byte the whole field is bytecode and the output has no token. An empty
    // field is accepted as empty bytecode.
    if (field.empty() || field[0] != 0xef) {
        output.locking_bytecode = field;
        return true;
    }
    Reader r(field);
    r.le(1);
    TokenData token;
    token.category = reversed(r.bytes(32));
    const std::uint8_t bitfield = static_cast<std::uint8_t>(r.le(1));
    // The top bit must be clear, and the capability in the low four bits is 0, 1 or 2; this check
    // makes the cast to NftCapability below valid.
    if (!r.ok() || (bitfield & 0x80) || (bitfield & 0x0f) > 2) return false;
    // A prefix holds a token or an amount; a flag says that a part follows,
    // so an empty commitment or a zero amount behind one is malformed.
    if (!(bitfield & 0x30)) return false;
    if (bitfield & 0x20) {
        NftData nft;
        nft.capability = static_cast<NftCapability>(bitfield & 0x0f);
        if (bitfield & 0x40) {
            nft.commitment = r.bytes(r.varint());
            if (nft.commitment.empty()) return false;
        }
        token.nft = nft;
    } else if (bitfield & 0x4f) {
        return false;
    }
    if (bitfield & 0x10) {
        token.amount = r.varint();
        // Amounts stop at the largest signed 64-bit number, although the field itself could hold
        // twice that.
        if (token.amount == 0 || token.amount > static_cast<std::uint64_t>(INT64_MAX)) return false;
    }
    if (!r.ok()) return false;
    output.token = token;
    // What is left is the locking bytecode.
    const std::size_t prefix = token_prefix(token).size();
    if (prefix > field.size()) return false;
    output.locking_bytecode.assign(field.begin() + static_cast<std::ptrdiff_t>(prefix), field.end());
    return true;
}

}  // namespace

Result<Transaction> deserialize(const Bytes& raw) {
    Reader r(raw);
    Transaction tx;
    tx.version = static_cast<std::uint32_t>(r.le(4));
    const std::uint64_t input_count = r.varint();
    // An input takes more than one byte, so a count above the total size cannot be true. Together
    // with the r.ok() test in the loop, this bounds the work a false count can cause.
    if (!r.ok() || input_count > raw.size()) return fail("Malformed transaction");
    for (std::uint64_t i = 0; i < input_count && r.ok(); ++i) {
        Input input;
        input.outpoint_txid = reversed(r.bytes(32));
        input.outpoint_index = static_cast<std::uint32_t>(r.le(4));
        input.unlocking_bytecode = r.bytes(r.varint());
        input.sequence = static_cast<std::uint32_t>(r.le(4));
        tx.inputs.push_back(std::move(input));
    }
    const std::uint64_t output_count = r.varint();
    if (!r.ok() || output_count > raw.size()) return fail("Malformed transaction");
    for (std::uint64_t i = 0; i < output_count && r.ok(); ++i) {
        Output output;
        output.value = r.le(8);
        const Bytes field = r.bytes(r.varint());
        // After a failed read the field is empty and means nothing; it is skipped here and the
        // check at the end reports the failure.
        if (r.ok() && !read_locking(field, output)) return fail("Malformed token prefix");
        tx.outputs.push_back(std::move(output));
    }
    tx.locktime = static_cast<std::uint32_t>(r.le(4));
    // Leftover bytes are an error too: they would be missing if the transaction were written out
    // again.
    if (!r.ok() || !r.done()) return fail("Malformed transaction");
    return tx;
}

std::string transaction_id(const Transaction& transaction) {
    // The serialisation includes the unlocking bytecode, so the id changes when inputs are signed;
    // take it once signing is done.
    return hex_of(reversed(double_sha256(serialize(transaction))));
}

// Throws unless there is one source per input, paired by position. Each source entry repeats its
// input's fields and adds the bytecode, value and token of the coin spent, so one entry describes
// the coin completely.
nlohmann::json sign_request(const Transaction& transaction, const std::vector<SourceOutput>& sources,
                            const std::string& user_prompt) {
    if (sources.size() != transaction.inputs.size()) throw std::invalid_argument("one source output per input");
    nlohmann::json inputs = nlohmann::json::array();
    nlohmann::json source_outputs = nlohmann::json::array();
    for (std::size_t i = 0; i < transaction.inputs.size(); ++i) {
        inputs.push_back(input_json(transaction.inputs[i]));
        nlohmann::json source = input_json(transaction.inputs[i]);
        source["lockingBytecode"] = byte_text(sources[i].locking_bytecode);
        // As text, a 64-bit amount survives JSON readers that keep numbers as doubles, which are
        // exact only up to 2^53.
        source["valueSatoshis"] = bigint_text(sources[i].value);
        if (sources[i].token) source["token"] = token_json(*sources[i].token);
        source_outputs.push_back(std::move(source));
    }
    nlohmann::json outputs = nlohmann::json::array();
    for (const Output& output : transaction.outputs) {
        nlohmann::json value = {{"lockingBytecode", byte_text(output.locking_bytecode)},
                                {"valueSatoshis", bigint_text(output.value)}};
        if (output.token) value["token"] = token_json(*output.token);
        outputs.push_back(std::move(value));
    }
    return {{"transaction",
             {{"version", transaction.version},
              {"inputs", inputs},
              {"outputs", outputs},
              {"locktime", transaction.locktime}}},
            {"sourceOutputs", source_outputs},
            {"broadcast", false},
            {"userPrompt", user_prompt}};
}

}  // namespace zorvs::backend::chain
