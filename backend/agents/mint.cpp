/*
 * Mints a Zorv as a Bitcoin Cash NFT in two commands with the user's wallet between them.
 * Preparation collects coins, builds and funds a transaction around a covenant coin, and stores
 * the new Zorv as "pending_mint" beside a row with the signing request. Finalisation takes the id
 * of the broadcast transaction, compares it with that row when a server is configured, and makes
 * the Zorv active. Hooks kept in function-local statics let other modules publish a pointer, take
 * it back, or join the finalising transaction.
 */
#include "agents/mint.hpp"

#include <algorithm>
#include <map>

#include <sodium.h>

#include "chain/funding.hpp"
#include "core/text.hpp"
#include "storage/clock.hpp"
#include "storage/schema.hpp"
#include "storage/session.hpp"
#include "agents/avatar.hpp"
#include "agents/new_zorv.hpp"
#include "agents/zorv_store.hpp"
#include "core/args.hpp"
#include "core/output.hpp"
#include "storage/files.hpp"
#include "storage/json_text.hpp"

namespace zorvs::backend {

namespace fs = std::filesystem;
using chain::Bytes;

namespace {

// A preparation resent within this window (after a time-out on the native
// side) returns the pending mint made the first time.
constexpr std::int64_t kResendWindowSeconds = 600;

// Script opcodes of Bitcoin Cash. OP_0 pushes an empty item, which counts as the number zero, so
// it also serves as index 0 for the introspection opcodes.
constexpr std::uint8_t OP_0 = 0x00, OP_EQUALVERIFY = 0x88, OP_NUMEQUALVERIFY = 0x9d, OP_GREATERTHANOREQUAL = 0xa2,
                       OP_INPUTINDEX = 0xc0, OP_UTXOVALUE = 0xc6, OP_OUTPOINTTXHASH = 0xc8, OP_OUTPUTVALUE = 0xcc,
                       OP_OUTPUTBYTECODE = 0xcd, OP_OUTPUTTOKENCATEGORY = 0xd1;

// An unknown prefix is returned unchanged and so ends up in the record's network field as it is.
std::string network_of(const std::string& prefix) {
    if (prefix == "bitcoincash") return "mainnet";
    if (prefix == "bchtest") return "testnet";
    if (prefix == "bchreg") return "regtest";
    return prefix;
}

}  // namespace

// Pays to the hash of the key. The address prefix can stay empty because locking bytecode holds
// only the kind and the hash, not the network.
Bytes p2pkh_locking_bytecode(const Bytes& public_key) {
    chain::CashAddress address{"", static_cast<std::uint8_t>(chain::AddressType::p2pkh), chain::hash160(public_key)};
    return chain::locking_bytecode_of(address).value();
}

// The covenant coin is input 0, so one transaction spends one of them; output
// 0 pays the owner's key, carries the category this spend creates, and holds
// at least the covenant coin's whole value: whoever spends the coin, its value
// can only go to the owner.
Bytes mint_covenant_script(const Bytes& owner_pubkey) {
    // Read from left to right: the input being checked must have index 0, then the bytecode of
    // output 0 is put on the stack for comparison with the push that follows.
    Bytes script = {OP_INPUTINDEX, OP_0, OP_NUMEQUALVERIFY, OP_0, OP_OUTPUTBYTECODE};
    chain::append_push(script, p2pkh_locking_bytecode(owner_pubkey));
    // EQUALVERIFY closes the bytecode test. Next, output 0's category must equal the transaction
    // hash spent by input 0; a mutable or minting token carries an extra capability byte there and
    // fails. The last comparison leaves its result on the stack as the script's verdict: value of
    // output 0 at least the value of this coin.
    script.insert(script.end(), {OP_EQUALVERIFY, OP_0, OP_OUTPUTTOKENCATEGORY, OP_0, OP_OUTPOINTTXHASH, OP_EQUALVERIFY,
                                 OP_0, OP_OUTPUTVALUE, OP_INPUTINDEX, OP_UTXOVALUE, OP_GREATERTHANOREQUAL});
    return script;
}

// The address depends on each byte of the script. Changing the script moves the address, and coins
// already paid to the old one would no longer be found.
Bytes mint_covenant_locking_bytecode(const Bytes& owner_pubkey) {
    chain::CashAddress address{"", static_cast<std::uint8_t>(chain::AddressType::p2sh),
                               chain::hash160(mint_covenant_script(owner_pubkey))};
    return chain::locking_bytecode_of(address).value();
}

// Measures the transaction as it will be once the wallet has signed. Input 0 already holds its
// final unlocking script; the others are still empty and are filled with zeros of the expected
// length. The 36 is the outpoint (32-byte id and 4-byte index), 1 the script length and 4 the
// sequence number. Works on a copy.
std::size_t signed_size_estimate(const chain::Transaction& transaction) {
    chain::Transaction signed_form = transaction;
    for (std::size_t i = 1; i < signed_form.inputs.size(); ++i) {
        signed_form.inputs[i].unlocking_bytecode.assign(kSignedP2pkhInputSize - 36 - 1 - 4, 0);
    }
    return chain::serialize(signed_form).size();
}

// Depends on its inputs alone: no network, no storage. Preparation calls it twice, without and
// with the pointer, and the fixed sort orders below make both calls choose the same covenant coin
// and so the same category.
Result<BuiltMint> build_mint_transaction(const MintInputs& in) {
    // The genesis coin: output 0 of its transaction, holding no token, confirmed ones first.
    std::vector<chain::UnspentOutput> genesis;
    for (const auto& coin : in.covenant_coins) {
        // A new token category is the id of a transaction whose output 0 is being spent, so a coin
        // at another index cannot start one.
        if (coin.index == 0 && !coin.has_token) genesis.push_back(coin);
    }
    if (genesis.empty()) {
        const std::string ask = "send " + std::to_string(kNftOutputValue) +
                                " satoshis in a transaction whose first output pays them to " + in.covenant_address +
                                ", then try again";
        // A coin that is not output 0 can never start a token, and the
        // covenant lets it go nowhere else: it is lost, and the user must know why.
        for (const auto& coin : in.covenant_coins) {
            // Passes over coins that hold tokens; if no other kind is found, the plain request for
            // a covenant coin below is the answer.
            if (coin.index == 0 || coin.has_token) continue;
            return fail("The mint covenant coin " + coin.txid + ":" + std::to_string(coin.index) + " (" +
                        std::to_string(coin.value) + " satoshis) cannot be used: it is output " +
                        std::to_string(coin.index) +
                        " of its transaction, and a token can only begin from an output 0. It cannot be spent "
                        "otherwise; " +
                        ask);
        }
        return fail("No mint covenant coin for this owner key: " + ask);
    }
    // A height above zero means confirmed. Equal coins are ordered by id, which is enough because
    // all of them have index 0.
    std::sort(genesis.begin(), genesis.end(), [](const auto& a, const auto& b) {
        const bool a_confirmed = a.height > 0, b_confirmed = b.height > 0;
        if (a_confirmed != b_confirmed) return a_confirmed;
        return a.txid < b.txid;
    });
    const chain::UnspentOutput& covenant = genesis.front();

    std::vector<chain::UnspentOutput> spendable;
    for (const auto& coin : in.wallet_coins) {
        // Spending a token coin here would burn its tokens.
        if (!coin.has_token) spendable.push_back(coin);
    }
    if (spendable.empty()) {
        return fail("The wallet " + in.funding_address +
                    " has no spendable coins (coins holding tokens are left alone): fund it and try again");
    }
    // Largest first. Id and index break ties, so the order does not depend on how the server
    // listed the coins.
    std::sort(spendable.begin(), spendable.end(), [](const auto& a, const auto& b) {
        if (a.value != b.value) return a.value > b.value;
        if (a.txid != b.txid) return a.txid < b.txid;
        return a.index < b.index;
    });

    BuiltMint built;
    // The new token's category is the covenant coin's transaction id, known before anything is
    // signed.
    built.category_id = covenant.txid;
    const Bytes category = chain::bytes_from_hex(covenant.txid).value();
    const Bytes covenant_script = mint_covenant_script(in.owner_pubkey);

    chain::Transaction& tx = built.transaction;
    chain::Input covenant_input;
    covenant_input.outpoint_txid = category;
    covenant_input.outpoint_index = 0;
    // The covenant asks for no signature: pushing the script that its address hashes is all this
    // input needs.
    chain::append_push(covenant_input.unlocking_bytecode, covenant_script);
    tx.inputs.push_back(covenant_input);
    // Sources run parallel to the inputs: each entry describes the coin that the input at the same
    // position spends.
    built.sources.push_back({mint_covenant_locking_bytecode(in.owner_pubkey), covenant.value, std::nullopt});

    chain::Output nft;
    // The covenant demands at least its coin's value. A coin of 5,000 satoshis gives an output of
    // 5,000 if kNftOutputValue is lower; a smaller coin is topped up from the wallet.
    nft.value = std::max(kNftOutputValue, covenant.value);
    nft.locking_bytecode = p2pkh_locking_bytecode(in.owner_pubkey);
    // No fungible amount, and capability none: the token can neither change its commitment nor
    // mint more.
    nft.token = chain::TokenData{category, 0, chain::NftData{chain::NftCapability::none, in.commitment}};
    tx.outputs.push_back(nft);
    if (in.pointer) {
        // Comes after the NFT, because the covenant inspects output 0. It carries data only and
        // holds no value.
        chain::Output data;
        data.value = 0;
        data.locking_bytecode = *in.pointer;
        tx.outputs.push_back(std::move(data));
    }
    chain::FundingRequest request;
    // tx refers to built.transaction, so it and the sources are moved out here and must not be
    // read until the funded versions are put back below.
    request.transaction = std::move(tx);
    request.sources = std::move(built.sources);
    request.coins = std::move(spendable);
    request.coin_locking = in.funding_locking_bytecode;
    // Change goes back to the script the coins came from, so what is left stays in the same
    // wallet.
    request.change_locking = in.funding_locking_bytecode;
    request.fee_per_byte = kFeePerByte;
    // Passed as a function because the size grows with the coins added, and the inputs are still
    // unsigned when the fee is worked out.
    request.signed_size = signed_size_estimate;
    request.shortfall = [&](std::uint64_t available, std::uint64_t needed) {
        return "Not enough funds in the wallet " + in.funding_address + ": " + std::to_string(available) +
               " satoshis available, " + std::to_string(needed) + " needed";
    };
    chain::Funded funded = TRY(chain::fund(request));
    built.transaction = std::move(funded.transaction);
    built.sources = std::move(funded.sources);
    built.fee = funded.fee;
    return built;
}

namespace {

// The part of a pending_mints row the app is answered with. New and resent preparations both reply
// through reply(), so they have the same shape.
struct PendingMint {
    std::string pending_id;
    std::string zorv_id;
    std::string wc_transaction;
    std::string category_id;
    std::string commitment;

    json reply() const {
        return json{{"pending_id", pending_id},
                    {"zorv_id", zorv_id},
                    {"wc_transaction", wc_transaction},
                    {"category_id", category_id},
                    {"commitment", commitment}};
    }
};

// Finds the newest pending mint made from the same request. The window includes its edge: a row
// created at 1000 is still returned at 1600, since 1600 - 600 = 1000, and no longer at 1601.
Result<std::optional<PendingMint>> recent_pending_mint(Database& db, const std::string& fingerprint) {
    auto select = TRY(
        db.prepare("SELECT pending_id, zorv_id, wc_transaction, category_id, commitment FROM pending_mints"
                   " WHERE fingerprint = ? AND created_unix >= ? ORDER BY created_unix DESC LIMIT 1"));
    select.bind(1, fingerprint).bind(2, now_unix() - kResendWindowSeconds);
    auto row = TRY(select.step());
    if (!row) return std::optional<PendingMint>();
    Statement& s = select;
    return std::optional<PendingMint>(PendingMint{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4)});
}

// What one connection to the server yields: both coin lists and the network they belong to.
struct ChainView {
    std::vector<chain::UnspentOutput> wallet_coins;
    std::vector<chain::UnspentOutput> covenant_coins;
    std::string network_prefix;  // of the network the server serves
};

Result<ChainView> fetch_coins(const std::string& server, const Bytes& funding_locking, const Bytes& covenant_locking) {
    // A bad setting is reported with the variable's name and its value, since the user has to
    // correct it outside the app.
    auto address = chain::parse_server_address(server);
    if (!address) {
        return fail(std::string("Minting is not available: ") + chain::kElectrumEnvironment +
                    " must be host:port, not \"" + server + "\"");
    }
    auto client = TRY(chain::ElectrumClient::connect(*address));
    ChainView view;
    auto wallet_coins = TRY(client.list_unspent(chain::electrum_scripthash(funding_locking)));
    view.wallet_coins = std::move(wallet_coins);
    auto covenant_coins = TRY(client.list_unspent(chain::electrum_scripthash(covenant_locking)));
    view.covenant_coins = std::move(covenant_coins);
    // Asked over the same connection as the coins, so the caller's network comparison concerns the
    // server that listed them.
    view.network_prefix = TRY(client.network_prefix());
    return view;
}

}  // namespace

namespace {

// The static is created on first use, so a module may set its hook during start-up whatever the
// initialisation order. An empty hook means that nothing is published.
MintPointerHook& mint_pointer_hook() {
    static MintPointerHook hook;
    return hook;
}

MintPointerReleaseHook& mint_pointer_release_hook() {
    static MintPointerReleaseHook hook;
    return hook;
}

// A pending mint whose wallet request lapsed long ago (no resend returns it
// any more) while the covenant coin it spends is still unspent was never
// broadcast, and the app keeps no signed copy to broadcast later: what its
// pointer published is taken back. Once that coin is spent, by this mint or
// another, the pointer stays: the token may name it. Best effort; what cannot
// be taken back now is tried again at the next preparation.
void release_abandoned_pointers(const Context& context, const Session& session, const std::string& server) {
    const MintPointerReleaseHook& release = mint_pointer_release_hook();
    // Without a way to take pointers back, neither the database nor the server is asked.
    if (!release) return;
    struct Abandoned {
        std::string pending_id, category_id, published, owner_pubkey;
    };
    // Rows are gathered first and the statement is closed with its block, so no query stays open
    // during the network calls and updates below.
    std::vector<Abandoned> candidates;
    {
        auto select = session.db->prepare(
            "SELECT p.pending_id, p.category_id, p.published, z.record FROM pending_mints p"
            " JOIN zorvs z ON z.zorv_id = p.zorv_id WHERE z.state = 'pending_mint' AND p.published IS NOT NULL"
            " AND p.created_unix < ? ORDER BY p.created_unix");
        if (!select) return;
        // The exact counterpart of recent_pending_mint: with the clock at 1600 a row of 1000 can
        // still be resent, and one of 999 is abandoned. For one moment in time a row is never
        // both.
        select.value().bind(1, now_unix() - kResendWindowSeconds);
        while (true) {
            auto row = select.value().step();
            // A read error ends the loop just as the last row does; the candidates found so far
            // are still handled.
            if (!row || !row.value()) break;
            Statement& s = select.value();
            auto record = parse_json_text(s.text(3));
            if (!record || !record->is_object()) continue;
            candidates.push_back(
                {s.text(0), s.text(1), s.text(2), record->value("wallet_owner_pubkey", std::string())});
        }
    }
    if (candidates.empty()) return;
    auto address = chain::parse_server_address(server);
    if (!address) return;
    auto client = chain::ElectrumClient::connect(*address);
    if (!client) return;
    // One server query for each owner key, even with several abandoned mints. An empty entry means
    // the key was unusable or the query failed, and that owner's mints are then skipped for this
    // run.
    std::map<std::string, std::optional<std::vector<chain::UnspentOutput>>> coins_of_owner;
    for (const Abandoned& mint : candidates) {
        // Inserts an empty entry for a new key; fresh is true only then, so a failed lookup is not
        // repeated within the loop.
        auto [known, fresh] = coins_of_owner.try_emplace(mint.owner_pubkey);
        if (fresh) {
            auto owner = chain::bytes_from_hex(mint.owner_pubkey);
            if (!owner || owner->size() != 33) continue;
            auto listed = client.value().list_unspent(
                chain::electrum_scripthash(mint_covenant_locking_bytecode(*owner)));
            if (listed) known->second = std::move(listed).value();
        }
        if (!known->second) continue;
        // The category is the id of the covenant coin's transaction and the coin was its output 0,
        // so these two values identify it.
        const bool unspent = std::any_of(known->second->begin(), known->second->end(), [&](const auto& coin) {
            return coin.txid == mint.category_id && coin.index == 0;
        });
        // The order matters: release is called only for an unspent coin, and the row is cleared
        // only after release succeeded. A failure leaves published set, and the next run finds the
        // row again.
        if (!unspent || !release(context, session, mint.published)) continue;
        auto update = session.db->prepare("UPDATE pending_mints SET published = NULL WHERE pending_id = ?");
        if (!update) continue;
        update.value().bind(1, mint.pending_id);
        (void)update.value().run();
    }
}

}  // namespace

// Goes from checks, through the network, to storage. Failures before the folder is created leave
// no new Zorv behind; later ones go through abandon, and the Release guard takes back a published
// pointer on either path.
Result<json> prepare_zorv_mint(const Context& context, const Request& request) {
    const CreationInput in = TRY(read_creation_input(request, true));
    Session session = TRY(unlock_account(context.settings, in.user_id, request.secret("password")));
    const std::string fingerprint = TRY(creation_fingerprint(session, request));

    // Asked before the server setting and the key are looked at, so a resent request gets its
    // earlier reply even when the server is not available now.
    auto existing = TRY(recent_pending_mint(*session.db, fingerprint));
    if (existing) return existing->reply();

    // Building the transaction needs the wallet's coins from a Bitcoin Cash
    // server; without one the backend says so rather than invent them.
    const std::optional<std::string> server = chain::configured_electrum_server();
    if (!server) return fail(kMintUnavailable);

    // The trimmed text is also what the record stores, and release_abandoned_pointers decodes it
    // again without trimming.
    const std::string pubkey_text = trimmed(in.owner_pubkey);
    auto owner_pubkey = chain::bytes_from_hex(pubkey_text);
    // 33 bytes: one byte for the sign of the curve point and 32 for its x coordinate. Uncompressed
    // keys of 65 bytes are refused.
    if (!owner_pubkey || owner_pubkey->size() != 33 || ((*owner_pubkey)[0] != 0x02 && (*owner_pubkey)[0] != 0x03)) {
        return fail("Owner public key must be a compressed key (02 or 03 and 64 hex digits)");
    }
    auto funding = chain::decode_cashaddr(trimmed(in.user_address));
    if (!funding) return fail("Wallet address " + in.user_address + " is not usable: " + funding.error());
    const std::uint8_t funding_type = funding.value().type;
    // The two accepted kinds differ only in announcing token support; both lock to a hash of one
    // key. Script addresses are refused because the size estimate assumes inputs signed by a
    // single key.
    if ((funding_type != static_cast<std::uint8_t>(chain::AddressType::p2pkh) &&
         funding_type != static_cast<std::uint8_t>(chain::AddressType::p2pkh_with_tokens)) ||
        funding.value().hash.size() != 20) {
        return fail("Wallet address " + in.user_address + " is not a single-key (P2PKH) address");
    }
    const std::string prefix = funding.value().prefix;
    const Bytes funding_locking = chain::locking_bytecode_of(funding.value()).value();
    const Bytes covenant_locking = mint_covenant_locking_bytecode(*owner_pubkey);
    const std::string covenant_address = chain::encode_cashaddr(prefix,
                                                                static_cast<std::uint8_t>(chain::AddressType::p2sh),
                                                                chain::hash160(mint_covenant_script(*owner_pubkey)));
    // The same key hash that output 0 pays, written in the address form that announces token
    // support.
    const std::string recipient_address = chain::encode_cashaddr(
        prefix, static_cast<std::uint8_t>(chain::AddressType::p2pkh_with_tokens), chain::hash160(*owner_pubkey));

    // Asks the server before a genesis is made, so an unreachable one ends the request early.
    auto coins = TRY(fetch_coins(*server, funding_locking, covenant_locking));

    // The Zorv's wallet and token live on the network of the address; it must be the one the server serves.
    if (prefix != coins.network_prefix) {
        const std::string& network = coins.network_prefix;
        return fail("Wallet address " + in.user_address + " belongs to another network (" + prefix +
                    "): the configured network service is " + network + ":");
    }

    // Placed after the network comparison, so a server of another chain is not asked about old
    // covenant coins. It returns nothing and cannot fail this preparation.
    release_abandoned_pointers(context, session, *server);

    // The genesis block's hash is the NFT's commitment, so the token names
    // exactly this Zorv's memory chain.
    ZorvGenesis genesis = make_genesis(session, in);
    const std::string& zorv_id = genesis.zorv_id;
    const std::string& genesis_hash = genesis.genesis_hash;

    MintInputs mint;
    mint.owner_pubkey = *owner_pubkey;
    mint.funding_locking_bytecode = funding_locking;
    mint.funding_address = trimmed(in.user_address);
    mint.covenant_address = covenant_address;
    mint.covenant_coins = coins.covenant_coins;
    mint.wallet_coins = coins.wallet_coins;
    mint.commitment = chain::bytes_from_hex(genesis_hash).value();
    // Built first without the locator: a mint that cannot go ahead (no
    // covenant coin, too few coins) publishes nothing.
    auto built = TRY(build_mint_transaction(mint));
    std::string prompt = "Mint " + trimmed(in.name) + " as a Zorv NFT";
    // What the pointer published, taken back when this preparation does not end in a pending mint.
    std::optional<std::string> published;
    // Runs the release hook on each exit that did not set kept. It refers to published instead of
    // copying it, so it sees a value assigned later, and it is declared after that variable so
    // that it is destroyed first.
    struct Release {
        const Context& context;
        const Session& session;
        const std::optional<std::string>& published;
        bool kept = false;
        ~Release() {
            if (kept || !published) return;
            if (const MintPointerReleaseHook& hook = mint_pointer_release_hook())
                (void)hook(context, session, *published);
        }
    } release{context, session, published};
    // The data is sealed with the master password, so without it there is none.
    const SecretString* password = request.secret("password");
    // A missing hook or an empty password skips the pointer, and the mint goes ahead without that
    // output.
    if (const MintPointerHook& hook = mint_pointer_hook(); hook && password != nullptr && !password->empty()) {
        auto pointer = hook(context, session, *password, zorv_id, trimmed(in.name));
        // The hook has three outcomes: an error becomes a note in the prompt, an empty result
        // changes nothing, and a pointer leads to a second build.
        if (!pointer) {
            // The wallet shows this before the user signs.
            prompt += "\n\n" + pointer.error();
        } else if (pointer.value()) {
            // Set before the second build. The extra output raises the fee, so that build can fail
            // for lack of funds, and the guard must then know what to take back.
            published = std::move(pointer.value()->published);
            mint.pointer = std::move(pointer.value()->locking_bytecode);
            built = TRY(build_mint_transaction(mint));
        }
    }

    PendingMint pending;
    pending.pending_id = "pending_" + random_hex(16);
    pending.zorv_id = zorv_id;
    pending.category_id = built.category_id;
    pending.commitment = genesis_hash;
    // Made from the last build, so the stored request contains the pointer output if there is one.
    pending.wc_transaction = to_line(chain::sign_request(built.transaction, built.sources, prompt));

    const fs::path directory = zorv_directory(session, zorv_id);
    TRY(ensure_private_directory(directory));
    std::error_code error;
    // The folder belongs to the id created in this call, so it can be removed whole. The removal's
    // own error is ignored and the original message is returned.
    auto abandon = [&](const std::string& message) -> Result<json> {
        fs::remove_all(directory, error);
        return fail(message);
    };
    auto avatar = place_avatar(in, zorv_id, directory);
    if (!avatar) return abandon(avatar.error());
    json record = new_zorv_record(in, genesis, "pending_mint", avatar.value());
    // Overrides or adds the mint's fields in the common record; the owner key is kept for finding
    // the covenant coin again later.
    record["nft_category_id"] = pending.category_id;
    record["commitment"] = genesis_hash;
    record["recipient_address"] = recipient_address;
    record["network"] = network_of(prefix);
    record["wallet_owner_pubkey"] = pubkey_text;

    Database& db = *session.db;
    Transaction transaction(db);
    if (auto status = transaction.begin(); !status) return abandon(status.error());
    // Checked again under the write lock: two copies of one request racing each other make one pending mint.
    auto raced = recent_pending_mint(db, fingerprint);
    if (!raced) return abandon(raced.error());
    if (raced.value()) {
        // The request that lost the race removes its own folder and answers with the winner's
        // mint. As kept is still false, a pointer it published is taken back too.
        fs::remove_all(directory, error);
        return raced.value()->reply();
    }
    // This row and the pending_mints row below share one transaction, so a waiting Zorv is not
    // stored without the data its finalisation needs.
    if (auto status = store_new_zorv(session, genesis, "pending_mint", fingerprint, record); !status) {
        return abandon(status.error());
    }

    // created_unix receives genesis.birth, so the resend window counts from the making of the
    // genesis. Without a pointer published is stored as NULL, which the search for abandoned mints
    // leaves out.
    auto mint_row = db.prepare(
        "INSERT INTO pending_mints (pending_id, zorv_id, fingerprint, user_address, category_id, commitment,"
        " wc_transaction, created_unix, published) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!mint_row) return abandon(mint_row.error());
    mint_row.value()
        .bind(1, pending.pending_id)
        .bind(2, zorv_id)
        .bind(3, fingerprint)
        .bind(4, in.user_address)
        .bind(5, pending.category_id)
        .bind(6, pending.commitment)
        .bind(7, pending.wc_transaction)
        .bind(8, genesis.birth)
        .bind_optional(9, published);
    if (auto status = mint_row.value().run(); !status) return abandon(status.error());
    if (auto status = transaction.commit(); !status) return abandon(status.error());
    // Only now does a row name the published data; setting this before the commit would leave the
    // data behind if the commit failed.
    release.kept = true;
    return pending.reply();
}

}  // namespace zorvs::backend

namespace zorvs::backend {

namespace {

std::vector<ZorvMintedHook>& minted_hooks() {
    static std::vector<ZorvMintedHook> hooks;
    return hooks;
}

// With a network service the broadcast transaction must be the mint that was
// prepared: output 0 carries the NFT of the pending category and commitment.
Status check_mint_transaction(const std::string& txid, const std::string& category_id, const std::string& commitment) {
    const std::optional<std::string> server = chain::configured_electrum_server();
    // Without a configured server there is nothing to compare with, and finalisation goes on with
    // the id as given.
    if (!server) return success();
    auto address = chain::parse_server_address(*server);
    if (!address)
        return fail(std::string("The Bitcoin Cash network setting ") + chain::kElectrumEnvironment +
                    " is not host:port");
    auto client = TRY(chain::ElectrumClient::connect(*address));
    auto raw_hex = TRY(client.call("blockchain.transaction.get", json::array({txid})));
    // A reply that is not a string, or not hexadecimal, is handled as no transaction.
    auto raw = raw_hex.is_string() ? chain::bytes_from_hex(raw_hex.get<std::string>()) : std::nullopt;
    if (!raw) return fail("The network sent no transaction for " + txid);
    auto tx = chain::deserialize(*raw);
    // The tests are ordered so that each one guards the next: an output must exist before its
    // token is read, and the token must hold an NFT before its commitment is read.
    if (!tx || tx.value().outputs.empty() || !tx.value().outputs[0].token ||
        chain::hex_of(tx.value().outputs[0].token->category) != category_id || !tx.value().outputs[0].token->nft ||
        chain::hex_of(tx.value().outputs[0].token->nft->commitment) != commitment) {
        return fail("Transaction " + txid + " is not the prepared mint of this Zorv");
    }
    // The id is computed anew from the bytes received, which ties the content just checked to the
    // id that will be stored.
    if (chain::transaction_id(tx.value()) != txid) return fail("The network sent another transaction for " + txid);
    return success();
}

// Accepts lower case only; the caller lowers its input first, so ids can afterwards be compared as
// plain text.
bool is_txid(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// Replaces both hooks together, unlike add_zorv_minted_hook, which adds to a list.
void set_mint_pointer_hooks(MintPointerHook publish, MintPointerReleaseHook release) {
    mint_pointer_hook() = std::move(publish);
    mint_pointer_release_hook() = std::move(release);
}

void add_zorv_minted_hook(ZorvMintedHook hook) { minted_hooks().push_back(std::move(hook)); }

// May be sent again: a Zorv already active with the same transaction id is answered with its
// stored record. The pending_mints row is not deleted here, which is what lets the repeated call
// find its Zorv.
Result<json> finalize_zorv_mint(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    const std::string& user_id = args.positional(0);
    TRY(check_identifier(user_id, "user_id"));
    // A missing flag becomes empty text and gives the same error as an empty value.
    const std::string pending_id = args.flag_or("--pending-id", "");
    std::string txid = trimmed(args.flag_or("--mint-txid", ""));
    std::transform(txid.begin(), txid.end(), txid.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (pending_id.empty()) return fail("Missing pending mint id");
    if (!is_txid(txid)) return fail("Mint transaction id must be 64 hex digits");

    Session session = TRY(unlock_account(context.settings, user_id, request.secret("password")));
    Database& db = *session.db;
    auto select = TRY(
        db.prepare("SELECT p.zorv_id, p.category_id, p.commitment, z.state, z.record FROM pending_mints p"
                   " JOIN zorvs z ON z.zorv_id = p.zorv_id WHERE p.pending_id = ?"));
    select.bind(1, pending_id);
    // Nothing but the pending id is needed to find the Zorv; the join brings its state and record
    // in the same read.
    if (!TRY(select.step())) return fail("Pending mint not found: " + pending_id);
    const std::string zorv_id = select.text(0), category_id = select.text(1), commitment = select.text(2);
    const std::string state = select.text(3);
    auto record = parse_json_text(select.text(4));
    if (!record || !record->is_object()) return fail("Stored record of " + zorv_id + " is damaged");
    if (state == "active") {
        // A different transaction id for an active Zorv is an error, so the recorded mint is not
        // overwritten.
        if (record->value("mint_txid", std::string()) != txid) {
            return fail("This Zorv was already minted by transaction " + record->value("mint_txid", std::string()));
        }
        return load_zorv_record(session, zorv_id);
    }
    if (state != "pending_mint") return fail("This Zorv is not waiting for its mint");

    // Done before the transaction begins, so a slow server does not hold the write lock.
    TRY(check_mint_transaction(txid, category_id, commitment));

    Transaction transaction(db);
    TRY(transaction.begin());
    TRY(confirm_session_key(session));
    // Checked again under the write lock: a resent finalisation may have won.
    auto again = TRY(db.prepare("SELECT state FROM zorvs WHERE zorv_id = ?"));
    again.bind(1, zorv_id);
    // A row that is gone is treated like one that has moved on: nothing is written, and the reply
    // is whatever is stored now.
    if (!TRY(again.step()) || again.text(0) != "pending_mint") {
        (void)transaction.commit();
        return load_zorv_record(session, zorv_id);
    }
    (*record)["status"] = "active";
    (*record)["mint_txid"] = txid;
    // The hooks run in the order they were added, with status and transaction id already in the
    // record and before the row is updated. If one fails, the update is not reached, the Zorv
    // stays pending and the call can be repeated.
    for (const ZorvMintedHook& hook : minted_hooks()) TRY(hook(session, *record));
    auto update = TRY(db.prepare("UPDATE zorvs SET state = 'active', record = ? WHERE zorv_id = ?"));
    update.bind(1, to_line(*record)).bind(2, zorv_id);
    TRY(update.run());
    TRY(transaction.commit());
    // The reply is read back after the commit, so the first call and a resent one answer in the
    // same form.
    return load_zorv_record(session, zorv_id);
}

}  // namespace zorvs::backend
