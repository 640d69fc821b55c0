#include "chain/transaction.hpp"

#include <stdexcept>

namespace zorvs::backend::chain {

namespace {

void append_le(Bytes& out, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void append(Bytes& out, const Bytes& data) { out.insert(out.end(), data.begin(), data.end()); }

std::string byte_text(const Bytes& bytes) { return "<Uint8Array: 0x" + hex_of(bytes) + ">"; }
std::string bigint_text(std::uint64_t value) { return "<bigint: " + std::to_string(value) + "n>"; }

const char* capability_name(NftCapability capability) {
    switch (capability) {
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

Bytes token_prefix(const TokenData& token) {
    if (token.category.size() != 32) throw std::invalid_argument("token category must be 32 bytes");
    constexpr std::uint8_t kHasCommitmentLength = 0x40, kHasNft = 0x20, kHasAmount = 0x10;
    Bytes out = {0xef};  // PREFIX_TOKEN
    append(out, reversed(token.category));
    std::uint8_t bitfield = 0;
    if (token.nft) {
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
        Bytes script = output.token ? token_prefix(*output.token) : Bytes{};
        append(script, output.locking_bytecode);
        append_varint(out, script.size());
        append(out, script);
    }
    append_le(out, transaction.locktime, 4);
    return out;
}

std::string transaction_id(const Transaction& transaction) {
    return hex_of(reversed(double_sha256(serialize(transaction))));
}

nlohmann::json sign_request(const Transaction& transaction, const std::vector<SourceOutput>& sources,
                            const std::string& user_prompt) {
    if (sources.size() != transaction.inputs.size()) throw std::invalid_argument("one source output per input");
    nlohmann::json inputs = nlohmann::json::array();
    nlohmann::json source_outputs = nlohmann::json::array();
    for (std::size_t i = 0; i < transaction.inputs.size(); ++i) {
        inputs.push_back(input_json(transaction.inputs[i]));
        nlohmann::json source = input_json(transaction.inputs[i]);
        source["lockingBytecode"] = byte_text(sources[i].locking_bytecode);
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
