// What the wallet keeps per Zorv and per owner address, and the shared steps
// of its commands: the network, the per-wallet lock and resent requests.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chain/electrum.hpp"
#include "chain/keys.hpp"
#include "core/request.hpp"
#include "storage/session.hpp"
#include "wallet/contract.hpp"

namespace zorvs::backend::wallet {

inline constexpr const char* kNoWallet = "No wallet configured for this Zorv";
inline constexpr const char* kNoNetwork =
    "No Bitcoin Cash network service is configured for this backend (set ZORVS_BACKEND_ELECTRUM)";

struct ZorvWallet {
    std::string zorv_id;
    std::string address;
    std::string prefix;  // the wallet's network, as its addresses begin
    Bytes owner_pubkey;
    Bytes zorv_pubkey;
    Bytes redeem;
    Bytes locking;
    std::string owner_address;  // the owner's P2PKH address under the wallet's prefix
};

// The address prefix of the network a Zorv's record names (mainnet when none).
std::string prefix_of_record(const json& record);

// Creates the wallet of a freshly minted Zorv and fills the record's wallet
// members; the caller holds the write transaction.
Status create_wallet(const Session& session, json& record);

// Nothing when the Zorv has no wallet (it was not minted with an owner key).
Result<std::optional<ZorvWallet>> load_wallet(const Session& session, const std::string& zorv_id);
Result<chain::PrivateKey> zorv_key(const Session& session, const std::string& zorv_id);

// The owner key stored for the owner of `pubkey`, if any.
Result<std::optional<chain::PrivateKey>> stored_owner_key(const Session& session, const Bytes& owner_pubkey);
// Stores `key` for `address` after checking that the key is the address's.
Status store_owner_key(const Session& session, const std::string& address, const chain::WifKey& key);

Result<chain::ElectrumClient> open_network();
// Broadcasts and answers the transaction id computed here; a server that
// already knows the transaction counts as a success.
// A refusal by the server (not a lost answer) begins with kBroadcastRefused.
inline constexpr const char* kBroadcastRefused = "Broadcast refused by the network: ";
Result<std::string> broadcast(chain::ElectrumClient& client, const chain::Transaction& transaction);

// The outcome of one broadcast. When the answer is lost (a time-out, a closed
// connection, a garbled line) or the server refuses, the network is asked on a
// fresh connection whether it holds the transaction: if it does, the money has
// left, whatever the broadcast's answer said. `client` is closed then.
struct Delivery {
    enum class Outcome { sent, refused, unknown };
    Outcome outcome = Outcome::unknown;
    std::string txid;
    std::string error;  // refused, unknown: what the broadcast answered
};
Delivery deliver(chain::ElectrumClient& client, const chain::Transaction& transaction);
// Whether the network holds transaction `txid` (in a block or waiting for one).
bool network_holds(const std::string& txid);

// What a user is told of a spend the network may hold: it is neither paid nor failed.
inline constexpr const char* kSentNotConfirmed = "Sent, not yet confirmed";
std::string unconfirmed_text(const std::string& txid, const std::string& error);

// A spend signed here and its reply, as kept until the network's answer is known.
struct SignedSpend {
    chain::Transaction transaction;
    json reply;
};
struct PaidSpend {
    std::string txid;
    json reply;
};

// Pays for one intent of a Zorv's wallet (what was asked: a kind, a
// destination, an amount) once, whatever the network answers. The signed
// spend is kept before its broadcast; while its outcome is unknown, asking
// for the same intent again sends those same bytes instead of building a new
// spend; once the network holds it or refused it, it is let go, and the next
// request of that intent pays anew. `build` opens its own connection. The
// error is the text for the user.
Result<PaidSpend> pay_intent(Database& db, const std::string& zorv_id, const std::string& intent,
                             const std::function<Result<SignedSpend>()>& build);

Result<std::vector<chain::UnspentOutput>> wallet_coins(chain::ElectrumClient& client, const ZorvWallet& wallet);

// One lock per wallet within this process; the database's write lock covers
// the others.
std::shared_ptr<std::mutex> wallet_lock(const std::string& user_id, const std::string& zorv_id);

// A resent money request (the same request key) answers the first one's reply;
// a request without a key has an empty fingerprint and is always new.
inline constexpr std::int64_t kResendWindowSeconds = 600;
std::string operation_fingerprint(const Request& request);
Result<std::optional<json>> earlier_reply(Database& db, const std::string& fingerprint);
Status remember_reply(Database& db, const std::string& fingerprint, const std::string& zorv_id, const json& reply);

Status record_broadcast(Database& db, const std::string& zorv_id, const std::string& txid, const std::string& to,
                        std::uint64_t amount, const std::string& memo, const std::string& kind);

std::string p2pkh_address(const std::string& prefix, const Bytes& public_key);
// The hash an address pays to, for comparing a key with it; P2PKH forms only.
Result<Bytes> p2pkh_hash_of(const std::string& address);

}  // namespace zorvs::backend::wallet
