// Bitcoin Cash transactions with CashTokens outputs: the data, its network
// serialisation, and the form a wallet connection signs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chain/bytes.hpp"
#include "core/result.hpp"

namespace zorvs::backend::chain {

enum class NftCapability : std::uint8_t { none = 0, mutable_ = 1, minting = 2 };

struct NftData {
    NftCapability capability = NftCapability::none;
    Bytes commitment;  // at most 40 bytes
};

struct TokenData {
    Bytes category;  // 32 bytes, in the order explorers show (as a txid is written)
    std::uint64_t amount = 0;
    std::optional<NftData> nft;
};

struct Input {
    Bytes outpoint_txid;  // 32 bytes, display order
    std::uint32_t outpoint_index = 0;
    Bytes unlocking_bytecode;
    std::uint32_t sequence = 0xffffffff;
};

struct Output {
    std::uint64_t value = 0;
    Bytes locking_bytecode;
    std::optional<TokenData> token;
};

// What an input spends, which a signer needs to know (the value is signed over).
struct SourceOutput {
    Bytes locking_bytecode;
    std::uint64_t value = 0;
    std::optional<TokenData> token;
};

struct Transaction {
    std::uint32_t version = 2;
    std::vector<Input> inputs;
    std::vector<Output> outputs;
    std::uint32_t locktime = 0;
};

void append_varint(Bytes& out, std::uint64_t value);
void append_push(Bytes& out, const Bytes& data);  // minimal push of up to 520 bytes

// The token prefix that goes before an output's locking bytecode.
Bytes token_prefix(const TokenData& token);
Bytes serialize(const Transaction& transaction);
// Reads a serialised transaction, token prefixes included; fails on
// truncation, trailing bytes or a malformed prefix.
Result<Transaction> deserialize(const Bytes& raw);
// Display-order hex of the double SHA-256 of the serialisation.
std::string transaction_id(const Transaction& transaction);

// The parameters of a "bch_signTransaction" request: the transaction and its
// source outputs with byte strings as "<Uint8Array: 0x…>" and satoshi
// amounts as "<bigint: …n>", the wallet-connection convention.
nlohmann::json sign_request(const Transaction& transaction, const std::vector<SourceOutput>& sources,
                            const std::string& user_prompt);

}  // namespace zorvs::backend::chain
