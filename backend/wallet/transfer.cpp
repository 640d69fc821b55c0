// transfer-zorv, prepare-transfer-wc and finalize-transfer-wc.
//
// The transfer spends the token's coin at the sender's address (input 0) and
// coins of that address for the fee. Output 0 is the token, unchanged, to the
// recipient's key; output 1 the data output naming the handed-over file;
// output 2 the change back to the sender, when it is above dust. A pending
// transfer is finished only once the network shows a transaction that put the
// token at the recipient's address; then the Zorv leaves this account.
#include "wallet/transfer.hpp"

#include <algorithm>
#include <cctype>

#include "agents/agent_commands.hpp"
#include "agents/archive.hpp"
#include "agents/mint.hpp"
#include "agents/zorv_store.hpp"
#include "backups/pinata.hpp"
#include "backups/zorv_backups.hpp"
#include "chain/funding.hpp"
#include "chain/sighash.hpp"
#include "core/args.hpp"
#include "core/output.hpp"
#include "core/text.hpp"
#include "storage/clock.hpp"
#include "storage/crypto.hpp"
#include "storage/files.hpp"
#include "storage/json_text.hpp"
#include "wallet/contract.hpp"
#include "wallet/handover.hpp"
#include "wallet/store.hpp"

namespace zorvs::backend::wallet {

namespace {

// What the token's output carries to the recipient, above any token output's dust floor.
constexpr std::uint64_t kTokenOutputValue = 1000;
// Shared wording of the refusal in read_recipient when the key's hash differs from the hash inside
// the address.
constexpr const char* kKeyAddressMismatch = "The recipient public key does not belong to the recipient address";
constexpr const char* kNotMinted = "This Zorv does not have an NFT. Please mint an NFT first before transferring.";

// Used to bring hex typed in either case to one form before it is tested or compared as text.
std::string lower(std::string text) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Upper-case digits are refused, so callers lower the text first. Ids are compared as plain
// strings later on, and one spelling keeps those comparisons exact.
bool is_txid(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A missing key, a null and a value of another type all come back as an empty string, which
// minted_zorv then reads as "no token yet".
std::string text_of(const json& record, const char* key) {
    auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Once the arguments passed their checks, a failure is a reply the dialog
// shows rather than an error of the request.
Result<json> as_reply(Result<json> outcome) {
    // A success passes through untouched. A failure becomes a successful Result whose JSON has
    // success false, so the caller of the command sees a normal reply with the error text in it.
    if (outcome) return outcome;
    return json{{"success", false}, {"error", outcome.error()}};
}

// What read_recipient proves about the recipient, kept in the forms later steps need: the trimmed
// address for replies and the fingerprint, the prefix for the network check, the key for sealing
// and the locking bytecode for the token output.
struct Recipient {
    std::string address;
    std::string prefix;
    Bytes pubkey;
    Bytes locking;
};

// The key must be the address's own: the token goes to the address and the
// data is sealed to the key, so a mismatch would hand the Zorv to nobody.
Result<Recipient> read_recipient(const std::string& address_text, const std::string& pubkey_text) {
    Recipient recipient;
    recipient.address = trimmed(address_text);
    auto address = chain::decode_cashaddr(recipient.address);
    if (!address) return fail("Recipient address " + recipient.address + " is not usable: " + address.error());
    // Both the plain and the token-aware P2PKH type are accepted. They wrap the same kind of
    // 20-byte key hash, so the comparison with the key below works for either.
    const std::uint8_t type = address.value().type;
    if ((type != static_cast<std::uint8_t>(chain::AddressType::p2pkh) &&
         type != static_cast<std::uint8_t>(chain::AddressType::p2pkh_with_tokens)) ||
        address.value().hash.size() != 20) {
        return fail("The recipient address must be a single-key (P2PKH) address");
    }
    // Lowered first, so a key pasted in upper case passes. The length test admits only the 33-byte
    // compressed form; a 65-byte uncompressed key of the same person is refused.
    auto key = chain::bytes_from_hex(lower(trimmed(pubkey_text)));
    if (!key || key->size() != 33 || !chain::is_valid_public_key(*key)) {
        return fail("The recipient public key must be a compressed key (02 or 03 and 64 hex digits)");
    }
    // A P2PKH address holds the HASH160 of its key, so equality here proves that whoever can spend
    // the token can also open the sealed data.
    if (chain::hash160(*key) != address.value().hash) return fail(kKeyAddressMismatch);
    recipient.prefix = address.value().prefix;
    recipient.pubkey = *key;
    // The type and hash length were tested above, so value() is taken here without an error path.
    recipient.locking = chain::locking_bytecode_of(address.value()).value();
    return recipient;
}

// A Zorv that already has a token: minted_zorv returns one only when the category is not empty, so
// later steps compare against category without testing it again.
struct MintedZorv {
    std::string zorv_id;
    std::string name;
    std::string category;
    std::string prefix;  // of the network its token lives on
};

Result<MintedZorv> minted_zorv(const Session& session, const std::string& zorv_id) {
    // Asked before the record is loaded, so an unknown id gets its own message rather than a
    // loading error.
    if (!TRY(zorv_exists(*session.db, zorv_id))) return fail(kZorvNotFound);
    const json record = TRY(load_zorv_record(session, zorv_id));
    MintedZorv zorv{zorv_id, text_of(record, "name"), text_of(record, "nft_category_id"), prefix_of_record(record)};
    if (zorv.category.empty()) return fail(kNotMinted);
    return zorv;
}

// ---- the chain ------------------------------------------------------------------

Result<chain::Transaction> fetch_transaction(chain::ElectrumClient& client, const std::string& txid) {
    const json raw = TRY(client.call("blockchain.transaction.get", json::array({txid})));
    // A reply that is not a string and a string that is not hex both end as nullopt, so one check
    // below covers the two.
    auto bytes = raw.is_string() ? chain::bytes_from_hex(raw.get<std::string>()) : std::nullopt;
    if (!bytes) return fail("The network sent no transaction for " + txid);
    auto tx = chain::deserialize(*bytes);
    if (!tx) return fail("The network sent a malformed transaction for " + txid);
    // The id is computed again from the received bytes, which ties the content to the id that was
    // asked for. The comparison is textual, so txid must be in the same lower-case form that
    // is_txid demands.
    if (chain::transaction_id(tx.value()) != txid) return fail("The network sent another transaction for " + txid);
    return tx;
}

// The parts of a spend: token_coin gives the outpoint, token_source the value and token that the
// signature covers, and funding the coins without tokens that can pay the fee.
struct SenderCoins {
    chain::UnspentOutput token_coin;
    chain::SourceOutput token_source;
    std::vector<chain::UnspentOutput> funding;
};

// Lists the coins at the sender's locking bytecode and splits them into the Zorv's token coin and
// fee money. It fails when either is absent, so build_transfer can rely on a token and at least
// one funding coin.
Result<SenderCoins> sender_coins(chain::ElectrumClient& client, const Bytes& sender_locking,
                                 const std::string& sender_address, const std::string& category) {
    const auto coins = TRY(client.list_unspent(chain::electrum_scripthash(sender_locking)));
    SenderCoins out;
    bool found = false;
    for (const auto& coin : coins) {
        // Coins that carry tokens stay out of the fee money: spending one without an output for
        // its tokens would burn them.
        if (!coin.has_token) {
            out.funding.push_back(coin);
        } else if (!found && coin.token_category == category && coin.nft_commitment) {
            // The first matching coin is taken and later matches are ignored. A coin of the right
            // category without an NFT commitment does not count as the Zorv's token.
            out.token_coin = coin;
            found = true;
        }
    }
    if (!found) return fail("The Zorv's token is not at the sender address " + sender_address);
    // The whole token (capability, commitment) is signed over, so it is read
    // from the coin's own transaction rather than from the server's summary.
    const chain::Transaction source = TRY(fetch_transaction(client, out.token_coin.txid));
    // The index comes from the server's list, so it is bounded before use. With 2 outputs, index 2
    // is already refused.
    if (out.token_coin.index >= source.outputs.size()) return fail("The network described a coin that does not exist");
    const chain::Output& coin = source.outputs[out.token_coin.index];
    // The listing and the transaction must agree on the category, the presence of an NFT and the
    // owner. Signing over a different token or script would give a signature the network rejects.
    if (!coin.token || !coin.token->nft || chain::hex_of(coin.token->category) != category ||
        coin.locking_bytecode != sender_locking) {
        return fail("The network described the Zorv's token coin inconsistently");
    }
    // Value and token are copied from the verified transaction, not from the listing, because both
    // are part of what gets signed.
    out.token_source = {coin.locking_bytecode, coin.value, coin.token};
    // The token coin's own bitcoin is not enough to go on: a separate coin without tokens is
    // required even when the token coin holds more than the fee.
    if (out.funding.empty()) {
        return fail("The sender address " + sender_address +
                    " has no coins without tokens to pay the fee: fund it and try again");
    }
    return out;
}

// Measures how large the transaction will be once signed, so the fee can be set before any
// signature exists. It works on a copy, and the caller's inputs stay unsigned.
std::size_t signed_size(const chain::Transaction& transaction) {
    chain::Transaction signed_form = transaction;
    // An input is a 36-byte outpoint, a length byte, the unlocking script and a 4-byte sequence.
    // Taking the fixed parts off the full input size leaves the script length, which is filled
    // with zero bytes as a placeholder.
    for (auto& input : signed_form.inputs) input.unlocking_bytecode.assign(kSignedP2pkhInputSize - 36 - 1 - 4, 0);
    return chain::serialize(signed_form).size();
}

// The two lists run in step: sources[i] describes the coin that tx.inputs[i] spends. Signing looks
// both up by the same index, so a reordering of one must be applied to the other.
struct BuiltTransfer {
    chain::Transaction tx;
    std::vector<chain::SourceOutput> sources;
};

// Takes the coins by value because it sorts the funding list and then moves it into the request.
Result<BuiltTransfer> build_transfer(SenderCoins coins, const Bytes& sender_locking, const std::string& sender_address,
                                     const Recipient& recipient, const Bytes& pointer) {
    chain::FundingRequest request;
    chain::Input token_input;
    // The txid already passed fetch_transaction, where it matched a computed id, so it is known to
    // be valid hex here.
    token_input.outpoint_txid = chain::bytes_from_hex(coins.token_coin.txid).value();
    token_input.outpoint_index = coins.token_coin.index;
    // Input and source are pushed together, ahead of any funding coin, which makes the token input
    // 0 in both lists.
    request.transaction.inputs.push_back(token_input);
    request.sources.push_back(coins.token_source);
    // The token travels with a small fixed value; the rest of its coin's
    // bitcoin comes back as change rather than going to the recipient.
    chain::Output token_output{0, recipient.locking, coins.token_source.token};
    // The floor is taken from the finished output, since its script and token count towards its
    // size. A floor of 800 leaves the value at 1000, while a floor of 1300 would raise it to 1300.
    token_output.value = std::max(kTokenOutputValue, chain::dust_floor(token_output));
    request.transaction.outputs.push_back(token_output);
    // The data output carries no bitcoin and no token; it exists for its script alone.
    request.transaction.outputs.push_back({0, pointer, std::nullopt});
    // Starting from the largest coins tends to reach the fee with fewer inputs, and fewer inputs
    // make a smaller transaction.
    sort_largest_first(coins.funding);
    request.coins = std::move(coins.funding);
    request.coin_locking = sender_locking;
    request.change_locking = sender_locking;
    request.fee_per_byte = kFeePerByte;
    request.signed_size = signed_size;
    // The message names the address to fund and leaves the two amounts unused. The lambda holds
    // sender_address by reference, so it must not outlive this call.
    request.shortfall = [&](std::uint64_t, std::uint64_t) {
        return "Not enough funds at the sender address " + sender_address + " to pay the transfer's fee";
    };
    chain::Funded funded = TRY(chain::fund(request));
    // Transaction and sources are both taken from the funded result, not from the request, so that
    // they still match input by input.
    return BuiltTransfer{std::move(funded.transaction), std::move(funded.sources)};
}

// Looks for an NFT of the category locked to the recipient, at whichever index it stands. Callers
// run it before finish_transfer, because the local copy is erased after it succeeds.
Status check_transfer_transaction(chain::ElectrumClient& client, const std::string& txid, const std::string& category,
                                  const Bytes& recipient_locking) {
    // A transaction the network cannot supply, or supplies under another id, fails here as well,
    // and the Zorv then stays in the account.
    const chain::Transaction tx = TRY(fetch_transaction(client, txid));
    for (const auto& output : tx.outputs) {
        if (output.token && output.token->nft && chain::hex_of(output.token->category) == category &&
            output.locking_bytecode == recipient_locking) {
            return success();
        }
    }
    return fail("Transaction " + txid + " does not move the Zorv's token to the recipient");
}

// ---- the hand-over ----------------------------------------------------------------

struct Handover {
    std::string cid;
    // Taken from the payload's block_count; it remains 0 when the payload has no such entry.
    std::int64_t blocks = 0;
};

// The Zorv's rows and files, sealed to the recipient's key and pinned.
Result<Handover> pin_handover(const Context& context, const Session& session, const SecretString& token,
                              const MintedZorv& zorv, const Recipient& recipient, const std::string& sender_address) {
    // Declared outside the block so that it outlives the database transaction.
    json payload;
    {
        // One transaction around the reads lets the payload show a single state of the Zorv. The
        // block closes before sealing and uploading, so the transaction is not held open during
        // network work.
        Transaction transaction(*session.db);
        TRY(transaction.begin());
        payload = TRY(zorv_payload(session, zorv.zorv_id));
        if (auto committed = transaction.commit(); !committed) {
            // The payload is already in clear text in memory at this point, so this early return
            // has to wipe it too.
            wipe_payload(payload);
            return committed.release_error();
        }
    }
    // The envelope fields are added after the rows are read. They are sealed with the rest, so the
    // recipient can tell the format, the token category and both parties from the opened data.
    payload["format"] = kHandoverFormat;
    payload["version"] = kHandoverVersion;
    payload["category_id"] = zorv.category;
    payload["from_address"] = sender_address;
    payload["to_address"] = recipient.address;
    payload["handed_over_at"] = iso8601_utc(now_unix());
    Handover handover;
    handover.blocks = payload.value("block_count", std::int64_t{0});
    std::string text = to_line(payload);
    // The data now exists a second time in text, so the JSON copy is wiped at once and the text
    // straight after sealing.
    wipe_payload(payload);
    auto sealed = seal_to_key(text, recipient.pubkey);
    wipe_memory(text.data(), text.size());
    // Tested after the wipe, so a failed sealing does not leave the clear text behind.
    if (!sealed) return sealed.release_error();
    handover.cid = TRY(
        pinata::pin_file(context.settings, token, "zorvs-transfer-" + zorv.zorv_id, sealed.value(), kHandoverPinKind));
    return handover;
}

Result<Bytes> pointer_for(const Handover& handover, const MintedZorv& zorv) {
    // The pointer has 32 bits for the count, so it is clamped rather than cut off by the cast: -3
    // becomes 0, and 5000000000 becomes 4294967295 instead of wrapping round.
    const auto blocks = static_cast<std::uint32_t>(std::clamp<std::int64_t>(handover.blocks, 0, UINT32_MAX));
    return pointer_locking_bytecode({handover.cid, zorv.zorv_id, blocks, zorv.name});
}

// ---- pending transfers ------------------------------------------------------------

struct PendingTransfer {
    std::string pending_id;
    std::string zorv_id;
    std::string category;
    std::string sender_address;
    std::string recipient_address;
    std::string recipient_pubkey;
    std::string cid;
    // The signing request as one line of JSON. It is empty for the one-call transfer, and
    // finish_transfer clears it.
    std::string wc_transaction;
    std::string state;  // pending, finished
    // Empty for a prepared transfer until it is finished. The one-call transfer fills it as soon
    // as the transaction is signed, which lets a resend look it up on the chain.
    std::string txid;
};

// The order of these columns is the order read_pending reads them in, so a change here needs the
// same change there. COALESCE turns a null txid into an empty string.
constexpr const char* kPendingColumns =
    "pending_id, zorv_id, category_id, sender_address, recipient_address, recipient_pubkey, ipfs_cid,"
    " wc_transaction, state, COALESCE(txid, '')";

// Fills the struct by position: column n goes to the n-th member of PendingTransfer, so reordering
// the members would silently mix up the fields.
PendingTransfer read_pending(Statement& s) {
    return {s.text(0), s.text(1), s.text(2), s.text(3), s.text(4),
            s.text(5), s.text(6), s.text(7), s.text(8), s.text(9)};
}

// An unknown id is an empty optional, not an error; an error means that the database itself
// failed.
Result<std::optional<PendingTransfer>> transfer_by_id(Database& db, const std::string& pending_id) {
    auto select = TRY(
        db.prepare(std::string("SELECT ") + kPendingColumns + " FROM pending_transfers WHERE pending_id = ?"));
    select.bind(1, pending_id);
    if (!TRY(select.step())) return std::optional<PendingTransfer>();
    return std::optional<PendingTransfer>(read_pending(select));
}

// The newest transfer made by the same request within the resend window.
Result<std::optional<PendingTransfer>> transfer_by_fingerprint(Database& db, const std::string& fingerprint) {
    auto select = TRY(db.prepare(std::string("SELECT ") + kPendingColumns +
                                 " FROM pending_transfers WHERE fingerprint = ? AND created_unix >= ?"
                                 " ORDER BY created_unix DESC, rowid DESC LIMIT 1"));
    // The limit is inclusive. With a window of 600 seconds and the clock at 10000, a row created
    // at 9400 still matches and one from 9399 does not.
    select.bind(1, fingerprint).bind(2, now_unix() - kResendWindowSeconds);
    if (!TRY(select.step())) return std::optional<PendingTransfer>();
    return std::optional<PendingTransfer>(read_pending(select));
}

// The state is written as the literal 'pending', whatever pending.state holds, and an empty txid
// is stored as null. Callers run this inside a wider operation that decides when the row may
// exist.
Status store_pending(Database& db, const PendingTransfer& pending, const std::string& fingerprint) {
    auto insert = TRY(
        db.prepare("INSERT INTO pending_transfers (pending_id, zorv_id, fingerprint, category_id, sender_address,"
                   " recipient_address, recipient_pubkey, ipfs_cid, wc_transaction, state, txid, created_unix)"
                   " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending', ?, ?)"));
    insert.bind(1, pending.pending_id)
        .bind(2, pending.zorv_id)
        .bind(3, fingerprint)
        .bind(4, pending.category)
        .bind(5, pending.sender_address)
        .bind(6, pending.recipient_address)
        .bind(7, pending.recipient_pubkey)
        .bind(8, pending.cid)
        .bind(9, pending.wc_transaction)
        .bind_optional(10, pending.txid.empty() ? std::nullopt : std::optional<std::string>(pending.txid))
        .bind(11, now_unix());
    return insert.run();
}

std::string transfer_fingerprint(const std::string& command, const std::string& user_id, const std::string& zorv_id,
                                 const Recipient& recipient, const std::string& sender_address) {
    // The command name keeps a prepared and a one-call transfer with the same details apart. The
    // line breaks separate neighbouring fields: "ab" and "c" hash differently from "a" and "bc".
    return sha256_hex(command + '\n' + user_id + '\n' + zorv_id + '\n' + recipient.address + '\n' +
                      chain::hex_of(recipient.pubkey) + '\n' + sender_address);
}

// Reports local_deleted as true without looking, so it must be given a transfer that is already
// finished. Being built from the stored record, it gives a repeated request the same answer.
json finished_reply(const PendingTransfer& pending) {
    return json{
        {"success", true},         {"transfer_txid", pending.txid}, {"recipient_address", pending.recipient_address},
        {"ipfs_cid", pending.cid}, {"local_deleted", true},         {"error", nullptr}};
}

// The Zorv leaves the account and the transfer is marked finished, in one
// write; the files go once that committed.
Result<json> finish_transfer(const Context& context, const Session& session, PendingTransfer pending,
                             const std::string& txid) {
    Database& db = *session.db;
    Transaction transaction(db);
    TRY(transaction.begin());
    // Done inside the transaction and before the first write, so a failure here leaves the Zorv
    // and the pending row as they were.
    TRY(confirm_session_key(session));
    // Read again under the write lock: a resent finalisation may have won.
    auto again = TRY(transfer_by_id(db, pending.pending_id));
    // Repeating the finish with the same txid returns the stored answer; a different txid is an
    // error, because a transfer is closed by one transaction.
    if (again && again->state == "finished") {
        // Nothing was written on this path; the commit just ends the transaction before the reply.
        TRY(transaction.commit());
        if (again->txid != txid) return fail("This transfer was already finished by transaction " + again->txid);
        return finished_reply(*again);
    }
    auto present = TRY(db.prepare("SELECT 1 FROM zorvs WHERE zorv_id = ?"));
    present.bind(1, pending.zorv_id);
    // The Zorv may already be gone from the account. Then the erase is skipped and the transfer is
    // still marked finished, so it does not stay pending for ever.
    if (TRY(present.step())) TRY(erase_handed_over_zorv(db, pending.zorv_id));
    auto update = TRY(db.prepare(
        "UPDATE pending_transfers SET state = 'finished', txid = ?, wc_transaction = '' WHERE pending_id = ?"));
    update.bind(1, txid).bind(2, pending.pending_id);
    TRY(update.run());
    TRY(transaction.commit());
    // Deleting files cannot be rolled back. Done before the commit, a failed write would leave
    // rows whose files are missing.
    discard_zorv_leftovers(context.settings, session, pending.zorv_id);
    // The local copy was read before the update, so state and txid are brought up to date for the
    // reply.
    pending.state = "finished";
    pending.txid = txid;
    return finished_reply(pending);
}

// ---- commands ------------------------------------------------------------------------

struct Prepared {
    PendingTransfer pending;
    BuiltTransfer built;
};

// Everything up to the unsigned transaction: the token's coin, the pinned
// hand-over and the transaction that moves the one and names the other.
Result<Prepared> prepare(const Context& context, const Session& session, const MintedZorv& zorv,
                         const Recipient& recipient, const Bytes& sender_locking, const std::string& sender_address) {
    // Compared before the network is opened or anything is pinned, so an address of the wrong
    // network costs nothing.
    if (recipient.prefix != zorv.prefix) {
        return fail("The recipient address " + recipient.address + " belongs to another network (" + recipient.prefix +
                    "): this Zorv's token lives on " + zorv.prefix + ": addresses");
    }
    // Fetched first, so an account without a usable pinning token fails before the coins are
    // looked up.
    const SecretString token = TRY(pinata_token(session));
    auto client = TRY(open_network());
    // The coins are checked before the upload: a token that has moved away or a missing fee coin
    // stops the transfer with nothing pinned.
    SenderCoins coins = TRY(sender_coins(client, sender_locking, sender_address, zorv.category));
    const Handover handover = TRY(pin_handover(context, session, token, zorv, recipient, sender_address));
    // The pointer needs the cid, so the hand-over must be pinned before the transaction can be
    // built.
    const Bytes pointer = TRY(pointer_for(handover, zorv));
    Prepared out;
    out.built = TRY(build_transfer(std::move(coins), sender_locking, sender_address, recipient, pointer));
    // The remaining fields are left for the callers: prepare_checked adds the signing request,
    // transfer_checked the txid, and store_pending writes the state.
    out.pending.pending_id = "transfer_" + random_hex(16);
    out.pending.zorv_id = zorv.zorv_id;
    out.pending.category = zorv.category;
    out.pending.sender_address = sender_address;
    out.pending.recipient_address = recipient.address;
    out.pending.recipient_pubkey = chain::hex_of(recipient.pubkey);
    out.pending.cid = handover.cid;
    return out;
}

// Used for a new transfer and for a repeated request alike, so a resend gets the same pending id
// and the same transaction to sign.
json prepared_reply(const PendingTransfer& pending) {
    return json{{"success", true},
                {"wc_transaction", pending.wc_transaction},
                {"pending_transfer_id", pending.pending_id},
                {"ipfs_cid", pending.cid},
                {"recipient_address", pending.recipient_address},
                {"error", nullptr}};
}

Result<json> prepare_checked(const Context& context, const Request& request, const ParsedArgs& args) {
    const std::string& user_id = args.positional(0);
    const std::string& zorv_id = args.positional(1);
    const Recipient recipient = TRY(read_recipient(args.positional(2), args.positional(3)));
    const std::string sender_address = trimmed(args.positional(4));
    const Bytes sender_hash = TRY(p2pkh_hash_of(sender_address));
    // The locking bytecode depends on the key hash, not on the network, so the prefix is left
    // empty. Type 0 is P2PKH in CashAddr.
    const Bytes sender_locking = chain::locking_bytecode_of({"", 0, sender_hash}).value();

    Session session = TRY(unlock_account(context.settings, user_id, request.secret("password")));
    const std::string fingerprint = transfer_fingerprint("prepare", user_id, zorv_id, recipient, sender_address);
    // Answered before the token coin is looked up or a file is pinned again. A finished earlier
    // transfer is not returned; the request goes on to minted_zorv.
    if (auto earlier = TRY(transfer_by_fingerprint(*session.db, fingerprint)); earlier && earlier->state == "pending") {
        return prepared_reply(*earlier);
    }
    const MintedZorv zorv = TRY(minted_zorv(session, zorv_id));
    // The slow work of listing coins, pinning and building runs before the write transaction
    // opens, so other writers are not held up by the network.
    Prepared prepared = TRY(prepare(context, session, zorv, recipient, sender_locking, sender_address));
    prepared.pending.wc_transaction = to_line(
        chain::sign_request(prepared.built.tx, prepared.built.sources,
                            "Transfer " + zorv.name + " to " + recipient.address));

    Transaction transaction(*session.db);
    TRY(transaction.begin());
    // Checked again under the write lock: two copies of one request make one pending transfer.
    if (auto raced = TRY(transfer_by_fingerprint(*session.db, fingerprint)); raced && raced->state == "pending") {
        TRY(transaction.commit());
        // The request that comes second drops what it built and answers with the stored row, so
        // both callers sign the same transaction.
        return prepared_reply(*raced);
    }
    TRY(store_pending(*session.db, prepared.pending, fingerprint));
    TRY(transaction.commit());
    return prepared_reply(prepared.pending);
}

Result<json> prepare_transfer_wc(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 5));
    const std::string& user_id = args.positional(0);
    const std::string& zorv_id = args.positional(1);
    // These checks stand outside as_reply, so a malformed identifier is an error of the request
    // and not a reply with success false.
    TRY(check_identifier(user_id, "user_id"));
    TRY(check_identifier(zorv_id, "zorv_id"));
    return as_reply(prepare_checked(context, request, args));
}

Result<json> finalize_checked(const Context& context, const Request& request, const ParsedArgs& args) {
    const std::string& user_id = args.positional(0);
    const std::string pending_id = trimmed(args.positional(1));
    // Lowered before is_txid, and also so that it compares equal to the stored and the computed
    // ids.
    const std::string txid = lower(trimmed(args.positional(2)));
    if (pending_id.empty()) return fail("Missing pending transfer id");
    if (!is_txid(txid)) return fail("Transfer transaction id must be 64 hex digits");

    Session session = TRY(unlock_account(context.settings, user_id, request.secret("password")));
    auto pending = TRY(transfer_by_id(*session.db, pending_id));
    if (!pending) return fail("Pending transfer not found: " + pending_id);
    // A finished transfer is answered from the record without asking the network, so a client that
    // lost the first answer can repeat the call.
    if (pending->state == "finished") {
        if (pending->txid != txid) return fail("This transfer was already finished by transaction " + pending->txid);
        return finished_reply(*pending);
    }
    // The stored address and key pass the same checks again, which also rebuilds the locking
    // bytecode that the row does not hold.
    const Recipient recipient = TRY(read_recipient(pending->recipient_address, pending->recipient_pubkey));
    auto client = TRY(open_network());
    TRY(check_transfer_transaction(client, txid, pending->category, recipient.locking));
    return finish_transfer(context, session, *pending, txid);
}

Result<json> finalize_transfer_wc(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 3));
    const std::string& user_id = args.positional(0);
    TRY(check_identifier(user_id, "user_id"));
    return as_reply(finalize_checked(context, request, args));
}

// The one-call road: the sender's key comes as a secret, signs every input
// here and is never stored; the transaction is broadcast from here.
Result<json> transfer_checked(const Context& context, const Request& request, const ParsedArgs& args) {
    const std::string& user_id = args.positional(0);
    const std::string zorv_id = args.flag_or("--zorv-id", "");
    // A missing flag arrives as an empty string and is turned down by the checks in
    // read_recipient.
    const Recipient recipient = TRY(
        read_recipient(args.flag_or("--recipient-address", ""), args.flag_or("--recipient-public-key", "")));
    const SecretString* wif_text = request.secret("wallet_wif");
    if (wif_text == nullptr || wif_text->empty()) return fail("The wallet key (WIF) of the sender is required");
    const chain::WifKey wif = TRY(chain::decode_wif(trimmed(wif_text->reveal())));
    const Bytes sender_pubkey = chain::wif_public_key(wif);
    const Bytes sender_hash = chain::hash160(sender_pubkey);
    const Bytes sender_locking = chain::locking_bytecode_of({"", 0, sender_hash}).value();
    // The key alone names no network, so the recipient's prefix is borrowed. prepare later demands
    // that this prefix equals the token's, which settles it for both sides.
    const std::string sender_address = chain::encode_cashaddr(recipient.prefix,
                                                              static_cast<std::uint8_t>(chain::AddressType::p2pkh),
                                                              sender_hash);

    Session session = TRY(unlock_account(context.settings, user_id, request.secret("password")));
    const std::string fingerprint = transfer_fingerprint("transfer", user_id, zorv_id, recipient, sender_address);
    // A resent request: finished already, or signed and perhaps broadcast
    // before the first answer was lost; the chain tells which.
    if (auto earlier = TRY(transfer_by_fingerprint(*session.db, fingerprint))) {
        if (earlier->state == "finished") return finished_reply(*earlier);
        // A failed check is not reported here: the transaction may never have reached the network,
        // so control falls through to pay_intent.
        if (!earlier->txid.empty()) {
            auto client = TRY(open_network());
            if (check_transfer_transaction(client, earlier->txid, earlier->category, recipient.locking)) {
                return finish_transfer(context, session, *earlier, earlier->txid);
            }
        }
    }
    // Built, signed and kept before the broadcast; while the network has not
    // said whether it holds it, asking again sends the same transaction.
    auto paid = pay_intent(*session.db, zorv_id, "transfer\n" + fingerprint, [&]() -> Result<SignedSpend> {
        const MintedZorv zorv = TRY(minted_zorv(session, zorv_id));
        Prepared prepared = TRY(prepare(context, session, zorv, recipient, sender_locking, sender_address));
        chain::Transaction& tx = prepared.built.tx;
        // Every input is locked to the sender, so one key and one locking bytecode serve them all.
        // The signature hash leaves unlocking scripts out, which is why filling input 0 does not
        // spoil the signature made for input 1.
        for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
            const Bytes signature = chain::sign_input(wif.key, tx, prepared.built.sources, i, sender_locking);
            if (signature.empty()) return fail("Signing the transfer failed");
            tx.inputs[i].unlocking_bytecode = chain::p2pkh_unlocking(signature, sender_pubkey);
        }
        // Taken after the loop, since the id covers the unlocking scripts and would change with
        // each signature added.
        prepared.pending.txid = chain::transaction_id(tx);
        // Recorded before the broadcast, so a resend after a lost answer finds it.
        TRY(store_pending(*session.db, prepared.pending, fingerprint));
        // The pending id travels in the spend's reply, which is how the code after pay_intent
        // finds the row again.
        return SignedSpend{tx, json{{"pending_id", prepared.pending.pending_id}}};
    });
    if (!paid) return fail(paid.error());
    auto pending = TRY(transfer_by_id(*session.db, paid.value().reply.value("pending_id", std::string())));
    // The row must carry the very txid that was paid; otherwise a different transfer would be
    // marked finished and its Zorv erased.
    if (!pending || pending->txid != paid.value().txid)
        return fail("The transfer sent as transaction " + paid.value().txid + " is no longer known here");
    auto client = TRY(open_network());
    // A successful payment is not taken as proof by itself: the network must show the token at the
    // recipient before the local copy goes.
    TRY(check_transfer_transaction(client, paid.value().txid, pending->category, recipient.locking));
    return finish_transfer(context, session, *pending, paid.value().txid);
}

Result<json> transfer_zorv(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    const std::string& user_id = args.positional(0);
    // Read here for the identifier check and once more in transfer_checked, with the same empty
    // default, so both see the same value.
    const std::string zorv_id = args.flag_or("--zorv-id", "");
    TRY(check_identifier(user_id, "user_id"));
    TRY(check_identifier(zorv_id, "zorv_id"));
    return as_reply(transfer_checked(context, request, args));
}

}  // namespace

void register_transfer_commands_of_wallet(CommandRegistry& registry) {
    registry.add("transfer-zorv", transfer_zorv);
    registry.add("prepare-transfer-wc", prepare_transfer_wc);
    registry.add("finalize-transfer-wc", finalize_transfer_wc);
}

}  // namespace zorvs::backend::wallet
