// A Zorv's wallet contract (P2SH):
//
//     OP_IF <zorv key> OP_CHECKSIGVERIFY OP_ENDIF <owner key> OP_CHECKSIG
//
// The owner signs every spend; the Zorv's signature is the second path
// ("<owner sig> <zorv sig> 1"), so the Zorv spends only with the owner's
// approval while the owner withdraws alone ("<owner sig> 0").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chain/cashaddr.hpp"
#include "chain/electrum.hpp"
#include "chain/keys.hpp"
#include "chain/transaction.hpp"
#include "core/result.hpp"

namespace zorvs::backend::wallet {

using chain::Bytes;

inline constexpr std::uint64_t kFeePerByte = 1;
// What a wallet connection replaces with the owner's signature.
inline constexpr std::size_t kSignaturePlaceholderSize = 65;

Bytes redeem_script(const Bytes& owner_pubkey, const Bytes& zorv_pubkey);
Bytes contract_locking_bytecode(const Bytes& owner_pubkey, const Bytes& zorv_pubkey);
std::string contract_address(const std::string& prefix, const Bytes& owner_pubkey, const Bytes& zorv_pubkey);

// Largest first, so a payment takes few inputs; ties in a fixed order, so the
// same coins always give the same transaction.
void sort_largest_first(std::vector<chain::UnspentOutput>& coins);

enum class SpendPath { owner_alone, with_zorv };

Bytes unlocking_bytecode(SpendPath path, const Bytes& owner_signature, const Bytes& zorv_signature,
                         const Bytes& redeem);

struct Spend {
    chain::Transaction transaction;
    std::vector<chain::SourceOutput> sources;
    std::uint64_t sent = 0;  // to the destination
    std::uint64_t fee = 0;
    // A sweep of more coins than fit in one transaction: what it took and what it left.
    std::uint64_t taken = 0;
    std::size_t coins_left = 0;
    std::uint64_t sats_left = 0;
};

// Spends the wallet's plain coins (coins holding tokens are left alone): a
// payment of `amount` with change back to the wallet, or, with no amount, the
// whole balance less the fee (as much of it as fits in one transaction).
// Unlocking bytecode is left empty.
Result<Spend> build_spend(const std::vector<chain::UnspentOutput>& coins, const Bytes& wallet_locking,
                          const Bytes& destination_locking, std::optional<std::uint64_t> amount, SpendPath path,
                          std::size_t redeem_size);

// Signs every input on `path`; without an owner key the owner's signature is
// the placeholder a wallet connection fills in.
void sign_spend(Spend& spend, const Bytes& redeem, SpendPath path, const chain::PrivateKey* owner_key,
                const chain::PrivateKey* zorv_key);

// The request the owner's wallet signs; contract inputs name their redeem script.
std::string wallet_sign_request(const Spend& spend, const Bytes& redeem, const std::string& prompt);

// A destination address's locking bytecode; an address of another network
// than `network_prefix` is refused. The error names the address.
Result<Bytes> destination_locking(const std::string& address, const std::string& network_prefix);

}  // namespace zorvs::backend::wallet
