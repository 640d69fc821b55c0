// Mint preparation: a Zorv created pending its NFT, and the unsigned
// CashTokens genesis transaction that the owner's wallet signs.
//
// Input 0 spends a coin of the owner's mint covenant, whose unlocking
// bytecode this backend writes in full, so the wallet signs only the inputs
// from 1 on (its own coins) and leaves input 0 exactly as prepared. The token
// category is the transaction id of the coin spent by input 0, as CashTokens
// requires for a genesis; that coin must be output 0 of its transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/registry.hpp"
#include "chain/cashaddr.hpp"
#include "chain/electrum.hpp"
#include "chain/transaction.hpp"
#include "storage/session.hpp"

#include <functional>

namespace zorvs::backend {

inline constexpr const char* kMintUnavailable =
    "Minting is not available: no Bitcoin Cash network service is configured for this backend";

// The value the NFT output carries, the smallest change worth an output, and
// the fee rate (satoshis per byte of the signed transaction).
inline constexpr std::uint64_t kNftOutputValue = 1000;
inline constexpr std::uint64_t kDustLimit = 546;
inline constexpr std::uint64_t kFeePerByte = 1;
// A P2PKH input once signed: outpoint, length, the largest ECDSA signature
// push and the compressed key push, sequence.
inline constexpr std::size_t kSignedP2pkhInputSize = 36 + 1 + 74 + 34 + 4;

// The owner's mint covenant: it can be spent only by a transaction whose
// output 0 pays the owner's key and holds a token of the category this very
// spend creates. It takes no signature, so anyone may spend it, but only to
// mint a token to the owner; it is meant to hold no more than that token's value.
chain::Bytes mint_covenant_script(const chain::Bytes& owner_pubkey);
chain::Bytes mint_covenant_locking_bytecode(const chain::Bytes& owner_pubkey);
chain::Bytes p2pkh_locking_bytecode(const chain::Bytes& public_key);

struct MintInputs {
    chain::Bytes owner_pubkey;              // 33 bytes, compressed
    chain::Bytes funding_locking_bytecode;  // the connected wallet's; change goes back there
    std::string funding_address;            // for messages
    std::string covenant_address;           // for messages
    std::vector<chain::UnspentOutput> covenant_coins;
    std::vector<chain::UnspentOutput> wallet_coins;
    chain::Bytes commitment;
    // An OP_RETURN output after the NFT naming the Zorv's data, when there is one.
    std::optional<chain::Bytes> pointer;
};

struct BuiltMint {
    chain::Transaction transaction;
    std::vector<chain::SourceOutput> sources;
    std::string category_id;  // display-order hex
    std::uint64_t fee = 0;
};

// Chooses the covenant coin and the wallet's coins (largest first, never one
// that holds tokens) and builds the unsigned transaction: output 0 the
// immutable NFT to the owner's key, output 1 the change when it is above dust.
Result<BuiltMint> build_mint_transaction(const MintInputs& inputs);

// The size the transaction will have once the wallet signed inputs 1 onwards.
std::size_t signed_size_estimate(const chain::Transaction& transaction);

Result<json> prepare_zorv_mint(const Context& context, const Request& request);

// Completes a pending mint once its transaction was broadcast: the Zorv
// becomes active with its token's transaction id. A resent finalisation of a
// finished Zorv answers its record again.
Result<json> finalize_zorv_mint(const Context& context, const Request& request);

// Run inside the finalisation's write transaction, before the record is
// stored: a hook may add members to the record (the wallet's address and keys).
using ZorvMintedHook = std::function<Status(const Session& session, json& record)>;
void add_zorv_minted_hook(ZorvMintedHook hook);

// A data output that names the Zorv's data, and the name under which what was
// published for it can be taken back when the mint does not go ahead.
struct MintPointer {
    chain::Bytes locking_bytecode;
    std::string published;
};

// Asked while a mint is prepared, once its transaction is known to build: the
// pointer, none (nothing to publish), or why publishing failed, in which case
// the mint goes ahead without one.
using MintPointerHook = std::function<
    Result<std::optional<MintPointer>>(const Context& context, const Session& session, const SecretString& password,
                                       const std::string& zorv_id, const std::string& name)>;
// Takes back what a pointer published: when its preparation stops, and when a
// later preparation finds that its mint was abandoned.
using MintPointerReleaseHook =
    std::function<Status(const Context& context, const Session& session, const std::string& published)>;
void set_mint_pointer_hooks(MintPointerHook publish, MintPointerReleaseHook release);

}  // namespace zorvs::backend
