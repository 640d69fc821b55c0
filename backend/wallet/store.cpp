/*
 * Creates and loads Zorv wallets, keeps private keys sealed under the session's key, and gets
 * signed transactions to the network without paying twice. A payment runs through pay_intent,
 * which stores the signed transaction, hands it to deliver and drops the row once the outcome is
 * known; an unknown outcome leaves the row, and the next call sends the same bytes. Separately,
 * operation_fingerprint, earlier_reply and remember_reply let a resent request be answered with
 * its first reply. The shared state is the account's database, plus the process-wide table of
 * locks in wallet_lock.
 */
#include "wallet/store.hpp"

#include <map>

#include "chain/sighash.hpp"
#include "core/output.hpp"
#include "core/test_points.hpp"
#include "storage/clock.hpp"
#include "storage/crypto.hpp"
#include "storage/schema.hpp"

namespace zorvs::backend::wallet {

namespace {

// The key's raw bytes in a string, not hex; key_from_secret turns the same bytes back after
// decryption.
std::string key_text(const chain::PrivateKey& key) {
    return std::string(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size());
}

Result<chain::PrivateKey> key_from_secret(const SecretString& secret) {
    const std::string& bytes = secret.reveal();
    return chain::private_key_from_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

// A network that is missing, not a string or not one of the two test names gives the mainnet
// prefix.
std::string prefix_of_record(const json& record) {
    const auto found = record.find("network");
    const std::string network = found != record.end() && found->is_string() ? found->get<std::string>() : "mainnet";
    if (network == "testnet") return "bchtest";
    if (network == "regtest") return "bchreg";
    return "bitcoincash";
}

std::string p2pkh_address(const std::string& prefix, const Bytes& public_key) {
    return chain::encode_cashaddr(prefix, static_cast<std::uint8_t>(chain::AddressType::p2pkh),
                                  chain::hash160(public_key));
}

// The plain and the token-aware form of an address carry the same 20-byte key hash, so both are
// accepted and give the same result. Script addresses, the wallet contract's own among them, are
// refused.
Result<Bytes> p2pkh_hash_of(const std::string& address) {
    auto decoded = chain::decode_cashaddr(address);
    if (!decoded) return fail("Invalid address " + address + ": " + decoded.error());
    const auto type = decoded.value().type;
    if ((type != static_cast<std::uint8_t>(chain::AddressType::p2pkh) &&
         type != static_cast<std::uint8_t>(chain::AddressType::p2pkh_with_tokens)) ||
        decoded.value().hash.size() != 20) {
        return fail("The address " + address + " is not a single-key address");
    }
    return decoded.value().hash;
}

// Each call draws a new Zorv key and so yields a different contract address for the same owner.
// Success does not mean a wallet exists: without a usable compressed owner key the record is left
// as it was, and the absence of a new wallet_address is the only sign.
Status create_wallet(const Session& session, json& record) {
    const std::string zorv_id = record.value("zorv_id", std::string());
    auto owner = chain::bytes_from_hex(record.value("wallet_owner_pubkey", std::string()));
    // Without the owner's key there is nobody to approve spends: no wallet.
    if (!owner || owner->size() != 33 || !chain::is_valid_public_key(*owner)) return success();

    const chain::PrivateKey key = chain::generate_private_key();
    const Bytes zorv_pubkey = chain::public_key_of(key);
    const std::string prefix = prefix_of_record(record);
    const std::string address = contract_address(prefix, *owner, zorv_pubkey);

    auto insert = TRY(session.db->prepare(
        "INSERT OR REPLACE INTO zorv_wallets (zorv_id, address, owner_pubkey, zorv_pubkey, zorv_key_sealed,"
        " created_unix) VALUES (?, ?, ?, ?, ?, ?)"));
    // The label names the Zorv the key belongs to. zorv_key builds the same label to open it, so
    // the two must change together.
    insert.bind(1, zorv_id)
        .bind(2, address)
        .bind(3, chain::hex_of(*owner))
        .bind(4, chain::hex_of(zorv_pubkey))
        .bind(5, encrypt_secret(session.key, key_text(key), make_label("wallet_key", {zorv_id})))
        .bind(6, now_unix());
    TRY(insert.run());
    // The record is filled in only after the row is stored, so a failed insert leaves it without
    // an address whose key was lost.
    record["wallet_address"] = address;
    record["wallet_zorv_pubkey"] = chain::hex_of(zorv_pubkey);
    record["wallet_owner_q_address"] = p2pkh_address(prefix, *owner);
    return success();
}

// An empty result means there is no wallet or the Zorv is not active; unreadable keys are an error
// instead. The scripts are rebuilt from the two public keys on each load, so their order here must
// match the one create_wallet used.
Result<std::optional<ZorvWallet>> load_wallet(const Session& session, const std::string& zorv_id) {
    auto select = TRY(session.db->prepare(
        "SELECT w.address, w.owner_pubkey, w.zorv_pubkey FROM zorv_wallets w JOIN zorvs z ON z.zorv_id = w.zorv_id"
        " WHERE w.zorv_id = ? AND z.state = 'active'"));
    select.bind(1, zorv_id);
    if (!TRY(select.step())) return std::optional<ZorvWallet>();
    ZorvWallet wallet;
    wallet.zorv_id = zorv_id;
    wallet.address = select.text(0);
    auto owner = chain::bytes_from_hex(select.text(1));
    auto zorv = chain::bytes_from_hex(select.text(2));
    if (!owner || !zorv) return fail("Stored wallet of " + zorv_id + " is damaged");
    wallet.owner_pubkey = *owner;
    wallet.zorv_pubkey = *zorv;
    wallet.redeem = redeem_script(*owner, *zorv);
    wallet.locking = contract_locking_bytecode(*owner, *zorv);
    const auto decoded = chain::decode_cashaddr(wallet.address);
    // The network is taken from the stored address, with mainnet as the fallback when it does not
    // decode.
    wallet.prefix = decoded ? decoded.value().prefix : "bitcoincash";
    wallet.owner_address = p2pkh_address(wallet.prefix, *owner);
    return std::optional<ZorvWallet>(std::move(wallet));
}

// Looks at the wallet row alone, without the active-state condition of load_wallet, and reports a
// missing row as an error.
Result<chain::PrivateKey> zorv_key(const Session& session, const std::string& zorv_id) {
    auto select = TRY(session.db->prepare("SELECT zorv_key_sealed FROM zorv_wallets WHERE zorv_id = ?"));
    select.bind(1, zorv_id);
    if (!TRY(select.step())) return fail(kNoWallet);
    const SecretString opened = TRY(decrypt_secret(session.key, select.blob(0), make_label("wallet_key", {zorv_id})));
    return key_from_secret(opened);
}

// Searches by key hash, because one key can be stored under several spellings of its address. Each
// row was sealed with its own address in the label, so the label is built from the row and not
// from the caller's key. A row that fails to open ends the search with an error; no match gives an
// empty result.
Result<std::optional<chain::PrivateKey>> stored_owner_key(const Session& session, const Bytes& owner_pubkey) {
    auto select = TRY(session.db->prepare("SELECT address, sealed_key FROM owner_keys WHERE key_hash = ?"));
    select.bind(1, chain::hex_of(chain::hash160(owner_pubkey)));
    while (TRY(select.step())) {
        const SecretString opened = TRY(
            decrypt_secret(session.key, select.blob(1), make_label("owner_key", {select.text(0)})));
        chain::PrivateKey key = TRY(key_from_secret(opened));
        // Only a key whose public key is the owner's signs; an uncompressed
        // twin of the same address would not satisfy the contract.
        if (chain::public_key_of(key) == owner_pubkey) return std::optional<chain::PrivateKey>(std::move(key));
    }
    return std::optional<chain::PrivateKey>();
}

// The key must hash to the address before the database is touched. An address without a matching
// key would otherwise be listed as usable while stored_owner_key never finds it.
Status store_owner_key(const Session& session, const std::string& address, const chain::WifKey& wif) {
    const Bytes expected = TRY(p2pkh_hash_of(address));
    const Bytes public_key = chain::wif_public_key(wif);
    if (chain::hash160(public_key) != expected) return fail("This key does not belong to the address " + address);
    Database& db = *session.db;
    Transaction transaction(db);
    TRY(transaction.begin());
    // Confirmed inside the transaction that also inserts, so the check and the row sealed with
    // this key stand or fall together.
    TRY(confirm_session_key(session));
    auto insert = TRY(db.prepare(
        "INSERT OR REPLACE INTO owner_keys (address, key_hash, sealed_key, created_unix) VALUES (?, ?, ?, ?)"));
    insert.bind(1, address)
        .bind(2, chain::hex_of(expected))
        .bind(3, encrypt_secret(session.key, key_text(wif.key), make_label("owner_key", {address})))
        .bind(4, now_unix());
    TRY(insert.run());
    return transaction.commit();
}

// Reads the setting and connects anew on each call, so no connection is shared between callers. A
// missing setting and a malformed one give different errors.
Result<chain::ElectrumClient> open_network() {
    const std::optional<std::string> server = chain::configured_electrum_server();
    if (!server) return fail(kNoNetwork);
    auto address = chain::parse_server_address(*server);
    if (!address) {
        return fail(std::string("The Bitcoin Cash network setting ") + chain::kElectrumEnvironment +
                    " must be host:port or tls://host:port");
    }
    return chain::ElectrumClient::connect(*address);
}

// The id is computed here, not taken from the server, so it is known even when no answer comes.
Result<std::string> broadcast(chain::ElectrumClient& client, const chain::Transaction& transaction) {
    const std::string txid = chain::transaction_id(transaction);
    auto sent = client.call("blockchain.transaction.broadcast",
                            json::array({chain::hex_of(chain::serialize(transaction))}));
    if (!sent) {
        const std::string& error = sent.error();
        // The server already has the transaction, which for a resend is the wanted result, so it
        // counts as sent.
        if (error.find("already known") != std::string::npos ||
            error.find("already in block chain") != std::string::npos ||
            error.find("txn-already") != std::string::npos) {
            return txid;
        }
        // The server answered with a refusal: the network will not take it.
        if (error.rfind("Electrum server refused ", 0) == 0) return fail(kBroadcastRefused + error);
        // A lost connection or a timeout ends here. The missing refusal prefix matters: deliver
        // reads it as an open outcome, since the transaction may have arrived.
        return fail("Broadcast failed: " + error);
    }
    // An answer with another id proves nothing about this transaction, so it is not marked as a
    // refusal either.
    if (!sent.value().is_string() || sent.value().get<std::string>() != txid) {
        return fail("Broadcast failed: the server answered " + to_line(sent.value()) + " for transaction " + txid);
    }
    return txid;
}

// True is firm, false is not: it also covers no setting, no connection and an unreadable answer.
// The id is recomputed from the returned bytes, so a reply holding some other transaction does not
// count.
bool network_holds(const std::string& txid) {
    auto client = open_network();
    if (!client) return false;
    auto raw = client.value().call("blockchain.transaction.get", json::array({txid}));
    if (!raw || !raw.value().is_string()) return false;
    const auto bytes = chain::bytes_from_hex(raw.value().get<std::string>());
    if (!bytes) return false;
    const auto tx = chain::deserialize(*bytes);
    return tx && chain::transaction_id(tx.value()) == txid;
}

// Sorts a broadcast into sent, refused or unknown. The client is closed when the broadcast fails,
// so the caller must not use it afterwards.
Delivery deliver(chain::ElectrumClient& client, const chain::Transaction& transaction) {
    auto sent = broadcast(client, transaction);
    const std::string txid = chain::transaction_id(transaction);
    if (sent) return {Delivery::Outcome::sent, txid, {}};
    // A refusal may be of a transaction that went through earlier (its coins
    // are spent by itself); a lost answer may hide an acceptance.
    client.close();
    if (network_holds(txid)) return {Delivery::Outcome::sent, txid, {}};
    // Only the prefix broadcast puts in front of a server's refusal makes it refused; any other
    // error stays unknown.
    const bool refused = sent.error().rfind(kBroadcastRefused, 0) == 0;
    return {refused ? Delivery::Outcome::refused : Delivery::Outcome::unknown, txid, sent.error()};
}

// The promise in the last sentence rests on the row in wallet_spends, so that row must stay
// whenever this text is returned.
std::string unconfirmed_text(const std::string& txid, const std::string& error) {
    return std::string(kSentNotConfirmed) + ": transaction " + txid +
           " may have reached the network, but it did not say (" + error +
           "). Asking again sends this same transaction, never a second payment.";
}

namespace {

// A damaged row is an error and not an empty result: pay_intent takes empty as leave to build a
// new payment, while the damaged one may already have gone out.
Result<std::optional<SignedSpend>> kept_spend(Database& db, const std::string& zorv_id, const std::string& intent) {
    auto select = TRY(db.prepare("SELECT txid, raw_tx, reply FROM wallet_spends WHERE zorv_id = ? AND intent = ?"));
    select.bind(1, zorv_id).bind(2, intent);
    if (!TRY(select.step())) return std::optional<SignedSpend>();
    const auto bytes = chain::bytes_from_hex(select.text(1));
    auto reply = json::parse(select.text(2), nullptr, false);
    if (!bytes || reply.is_discarded()) return fail("The kept transaction " + select.text(0) + " is damaged");
    chain::Transaction tx = TRY(chain::deserialize(*bytes));
    // The bytes can parse and still be another transaction, so their id must equal the stored one.
    if (chain::transaction_id(tx) != select.text(0))
        return fail("The kept transaction " + select.text(0) + " is damaged");
    return std::optional<SignedSpend>(SignedSpend{std::move(tx), std::move(reply)});
}

// Keeps the signed bytes whole, so that a resend has the same id and spends the same coins. The
// reply is kept with them, to be returned when a later call finds the transaction sent.
Status keep_spend(Database& db, const std::string& zorv_id, const std::string& intent, const SignedSpend& spend) {
    auto insert = TRY(
        db.prepare("INSERT OR REPLACE INTO wallet_spends (zorv_id, intent, txid, raw_tx, reply, created_unix)"
                   " VALUES (?, ?, ?, ?, ?, ?)"));
    insert.bind(1, zorv_id)
        .bind(2, intent)
        .bind(3, chain::transaction_id(spend.transaction))
        .bind(4, chain::hex_of(chain::serialize(spend.transaction)))
        .bind(5, to_line(spend.reply))
        .bind(6, now_unix());
    return insert.run();
}

Status let_go(Database& db, const std::string& zorv_id, const std::string& intent) {
    auto remove = TRY(db.prepare("DELETE FROM wallet_spends WHERE zorv_id = ? AND intent = ?"));
    remove.bind(1, zorv_id).bind(2, intent);
    return remove.run();
}

}  // namespace

// Suppose the first call times out: the row stays and the caller gets the unconfirmed text. The
// second call finds the row, sends the same bytes, learns that the network has them and returns
// the first call's reply without calling build. No lock is taken here, so calls for one wallet
// must not overlap, or two could both find no row and each build a payment.
Result<PaidSpend> pay_intent(Database& db, const std::string& zorv_id, const std::string& intent,
                             const std::function<Result<SignedSpend>()>& build) {
    if (auto kept = TRY(kept_spend(db, zorv_id, intent))) {
        auto client = TRY(open_network());
        const Delivery delivered = deliver(client, kept->transaction);
        if (delivered.outcome == Delivery::Outcome::unknown)
            return fail(unconfirmed_text(delivered.txid, delivered.error));
        // If this removal fails after a successful send, the call returns an error, but the row
        // remains and the next call finds the transaction on the network.
        TRY(let_go(db, zorv_id, intent));
        if (delivered.outcome == Delivery::Outcome::sent) return PaidSpend{delivered.txid, std::move(kept->reply)};
        // Refused and not held: it can never be accepted, so it paid nothing and a new spend may.
    }
    SignedSpend spend = TRY(build());
    // Stored before the network is contacted. If the process stopped after a broadcast with no row
    // kept, the next call would build a second payment.
    TRY(keep_spend(db, zorv_id, intent, spend));
    test_point("money-spend-kept");
    // A failure to connect also leaves the row, so the next call sends this transaction and does
    // not build another.
    auto client = TRY(open_network());
    const Delivery delivered = deliver(client, spend.transaction);
    if (delivered.outcome == Delivery::Outcome::unknown) return fail(unconfirmed_text(delivered.txid, delivered.error));
    TRY(let_go(db, zorv_id, intent));
    // The row is gone by now, so asking again builds a fresh transaction from the coins of that
    // moment.
    if (delivered.outcome == Delivery::Outcome::refused) return fail(delivered.error);
    return PaidSpend{delivered.txid, std::move(spend.reply)};
}

Result<std::vector<chain::UnspentOutput>> wallet_coins(chain::ElectrumClient& client, const ZorvWallet& wallet) {
    return client.list_unspent(chain::electrum_scripthash(wallet.locking));
}

// Gives each user and Zorv pair one mutex that the caller locks. guard covers only the table
// lookup, so waiting for one wallet does not hold up another. Entries are never removed, which
// keeps later callers on the same mutex; it orders threads of this process only.
std::shared_ptr<std::mutex> wallet_lock(const std::string& user_id, const std::string& zorv_id) {
    static std::mutex guard;
    static std::map<std::string, std::shared_ptr<std::mutex>> locks;
    std::lock_guard lock(guard);
    // The newline keeps the two parts apart: without it "ab" + "c" and "a" + "bc" would share a
    // lock. A new key starts as a null pointer, filled in below.
    auto& slot = locks[user_id + '\n' + zorv_id];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

std::string operation_fingerprint(const Request& request) {
    // A resend is the same call, not the same arguments: without a request key
    // nothing can be recognised as resent.
    if (request.request_key.empty()) return {};
    // A JSON array keeps the borders between arguments, so "a b" and "a", "b" hash differently.
    // Secrets are not part of it; only the request key, the command and its arguments are.
    json parts = json::array({request.request_key, request.command});
    for (const auto& arg : request.args) parts.push_back(arg);
    return sha256_hex(to_line(parts));
}

// An empty result means the operation should run: there is no request key, no reply within the
// window, or a stored reply that does not parse.
Result<std::optional<json>> earlier_reply(Database& db, const std::string& fingerprint) {
    if (fingerprint.empty()) return std::optional<json>();
    auto select = TRY(db.prepare("SELECT reply FROM wallet_operations WHERE fingerprint = ? AND created_unix >= ?"));
    select.bind(1, fingerprint).bind(2, now_unix() - kResendWindowSeconds);
    if (!TRY(select.step())) return std::optional<json>();
    auto parsed = json::parse(select.text(0), nullptr, false);
    if (parsed.is_discarded()) return std::optional<json>();
    return std::optional<json>(std::move(parsed));
}

Status remember_reply(Database& db, const std::string& fingerprint, const std::string& zorv_id, const json& reply) {
    // Without this, requests that carry no key would all be stored under the same empty
    // fingerprint.
    if (fingerprint.empty()) return success();
    auto insert = TRY(db.prepare(
        "INSERT OR REPLACE INTO wallet_operations (fingerprint, zorv_id, reply, created_unix) VALUES (?, ?, ?, ?)"));
    insert.bind(1, fingerprint).bind(2, zorv_id).bind(3, to_line(reply)).bind(4, now_unix());
    return insert.run();
}

// A row that is already there is left as it is, so recording a resent transaction again keeps the
// first entry and its time.
Status record_broadcast(Database& db, const std::string& zorv_id, const std::string& txid, const std::string& to,
                        std::uint64_t amount, const std::string& memo, const std::string& kind) {
    auto insert = TRY(db.prepare(
        "INSERT OR IGNORE INTO wallet_broadcasts (zorv_id, txid, to_address, amount, memo, kind, created_unix)"
        " VALUES (?, ?, ?, ?, ?, ?, ?)"));
    // SQLite integers are signed. All the satoshis that can exist, about 2.1e15, fit with room to
    // spare, so the cast keeps the amount.
    insert.bind(1, zorv_id)
        .bind(2, txid)
        .bind(3, to)
        .bind(4, static_cast<std::int64_t>(amount))
        .bind(5, memo)
        .bind(6, kind)
        .bind(7, now_unix());
    return insert.run();
}

}  // namespace zorvs::backend::wallet
