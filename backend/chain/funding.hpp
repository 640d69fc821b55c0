// What a node accepts of a transaction this backend builds, and the one way
// coins are chosen to pay for one: amounts within the money supply, every
// output above its dust floor, a fee of at least one satoshi per byte and a
// size under the standard limit.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chain/electrum.hpp"
#include "chain/transaction.hpp"
#include "core/result.hpp"

namespace zorvs::backend::chain {

inline constexpr std::uint64_t kMaxMoney = 21'000'000ULL * 100'000'000ULL;
// All the satoshis the network will ever have issued: the block rewards'
// sum, a little short of 21 million. No balance can be more.
inline constexpr std::uint64_t kMaxSupply = 2'099'999'997'690'000ULL;
// Nodes relay no transaction larger than this.
inline constexpr std::size_t kMaxStandardSize = 100'000;

// The smallest value nodes relay on this output: three times its serialised
// size (token prefix included) plus the 148 bytes of the input that spends it.
std::uint64_t dust_floor(const Output& output);
inline bool is_data_output(const Output& output) {
    return !output.locking_bytecode.empty() && output.locking_bytecode[0] == 0x6a;
}

// a + b, or nothing past the money supply.
std::optional<std::uint64_t> money_sum(std::uint64_t a, std::uint64_t b);

// Each output of `transaction` above its dust floor (data outputs carry
// nothing); the error names the first that is not.
Status check_outputs(const Transaction& transaction);

struct FundingRequest {
    Transaction transaction;            // the fixed inputs and outputs
    std::vector<SourceOutput> sources;  // one per fixed input
    std::vector<UnspentOutput> coins;   // taken in this order, as many as needed
    Bytes coin_locking;                 // the coins' locking bytecode
    Bytes change_locking;
    std::uint64_t fee_per_byte = 1;
    // The size the transaction will have once signed.
    std::function<std::size_t(const Transaction&)> signed_size;
    // The error when the coins do not cover outputs and fee.
    std::function<std::string(std::uint64_t available, std::uint64_t needed)> shortfall;
};

struct Funded {
    Transaction transaction;
    std::vector<SourceOutput> sources;
    std::uint64_t fee = 0;
    bool change = false;  // the last output is the change
};

// Adds coins until they pay the outputs and the fee, with the rest as change
// when that is above its dust floor. Change that would be dust is not given
// to the fee while another coin can make it worth an output.
Result<Funded> fund(const FundingRequest& request);

}  // namespace zorvs::backend::chain
