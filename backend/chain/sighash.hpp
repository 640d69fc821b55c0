// The Bitcoin Cash signature digest: the BIP143 form with the fork id in the
// hash type, and the CashTokens prefix of a spent token output placed before
// the covered bytecode.
#pragma once

#include <cstdint>
#include <vector>

#include "chain/keys.hpp"
#include "chain/transaction.hpp"

namespace zorvs::backend::chain {

inline constexpr std::uint8_t kSighashAllForkId = 0x41;

// The digest input `index` signs, with `covered_bytecode` as the script code
// (the locking bytecode of a P2PKH coin, the redeem script of a P2SH one).
Bytes signature_digest(const Transaction& transaction, const std::vector<SourceOutput>& sources, std::size_t index,
                       const Bytes& covered_bytecode, std::uint8_t hash_type = kSighashAllForkId);

// A DER signature with the hash-type byte appended, ready to push.
Bytes sign_input(const PrivateKey& key, const Transaction& transaction, const std::vector<SourceOutput>& sources,
                 std::size_t index, const Bytes& covered_bytecode);

// The unlocking bytecode of a P2PKH input: <signature> <public key>.
Bytes p2pkh_unlocking(const Bytes& signature, const Bytes& public_key);

}  // namespace zorvs::backend::chain
