// The wallet's commands: information and history from the network,
// proposals and their approval, owner withdrawals and sweeps. Every command
// that moves money holds the wallet's lock and answers a resent request with
// the first one's reply, so a request repeated after a time-out never pays twice.
#include "wallet/commands.hpp"

#include <algorithm>
#include <set>

#include "agents/mint.hpp"
#include "agents/zorv_store.hpp"
#include "core/args.hpp"
#include "core/deadline.hpp"
#include "wallet/register.hpp"
#include "core/output.hpp"
#include "chain/funding.hpp"
#include "core/test_points.hpp"
#include "storage/clock.hpp"
#include "storage/files.hpp"
#include "storage/json_text.hpp"
#include "wallet/store.hpp"

namespace zorvs::backend::wallet {

namespace {

// What a command needs once its request has been checked: the unlocked account session, the parsed
// flags and the Zorv's id. It owns all three, so the database handle in `session` stays usable for
// as long as the command holds this value.
struct Opened {
    Session session;
    ParsedArgs args;
    std::string zorv_id;
};

// user id, "--zorv-id", Zorv id, flags...
Result<Opened> open_for_zorv(const Context& context, const Request& request) {
    // One positional argument, the user id, is parsed here; the rest are flags. Both ids are
    // checked before the account is unlocked, so a malformed request fails without the password
    // being used. Whether the Zorv exists can only be asked afterwards, because the answer is in
    // the unlocked database.
    ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    const std::string user_id = args.positional(0);
    TRY(check_identifier(user_id, "user_id"));
    const std::string zorv_id = args.flag_or("--zorv-id", "");
    TRY(check_identifier(zorv_id, "zorv_id"));
    Session session = TRY(unlock_account(context.settings, user_id, request.secret("password")));
    if (!TRY(zorv_exists(*session.db, zorv_id))) return fail(kZorvNotFound);
    return Opened{std::move(session), std::move(args), zorv_id};
}

// A Zorv without a wallet is an ordinary reply, not an error: the Result holds a value, and
// callers tell the case apart by `has_wallet`.
json no_wallet(const std::string& zorv_id) {
    return {{"success", false}, {"zorv_id", zorv_id}, {"has_wallet", false}, {"error", kNoWallet}};
}

// Parses the amount strictly, because strtoull alone would also take leading spaces, a sign or
// trailing text. The digits-only check rules those out, so "-1", " 5" and "1.5" fail. A missing
// flag reads as empty text and fails too. Zero passes here; limits on size are left to the
// callers.
Result<std::uint64_t> amount_flag(const ParsedArgs& args) {
    const std::string text = args.flag_or("--amount-satoshis", "");
    if (text.empty() || text.size() > 20 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return fail("Amount must be a whole number of satoshis");
    }
    // The largest 64-bit value, 18446744073709551615, has 20 digits, but so does
    // 99999999999999999999, which does not fit. The length check lets both through and ERANGE
    // catches the second. errno is cleared first because strtoull leaves it alone on success, and
    // an old ERANGE would then reject a good amount.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return fail("Amount must be a whole number of satoshis");
    return static_cast<std::uint64_t>(value);
}

// Reads columns by position, so the SELECT in pending_proposals must keep the order noted below.
// The single recipient is wrapped in an `outputs` array, and its amount equals `total_amount`.
json proposal_json(Statement& row) {
    // tx_id, to_address, amount, memo, state, created_unix
    return {{"tx_id", row.text(0)},
            {"total_amount", row.integer(2)},
            {"outputs", json::array({{{"address", row.text(1)}, {"amount", row.integer(2)}}})},
            {"memo", row.text(3)},
            {"state", row.text(4)},
            {"created_at", iso8601_utc(row.integer(5))}};
}

// A prepared proposal is still listed: a spend was handed to the owner's wallet, but nothing says
// yet that it was sent. Signed, broadcast and rejected ones are left out. Times are whole seconds,
// so rowid settles the order of proposals made within the same second.
Result<json> pending_proposals(Database& db, const std::string& zorv_id) {
    auto select = TRY(
        db.prepare("SELECT tx_id, to_address, amount, memo, state, created_unix FROM wallet_proposals"
                   " WHERE zorv_id = ? AND state IN ('pending', 'prepared') ORDER BY created_unix, rowid"));
    select.bind(1, zorv_id);
    json list = json::array();
    while (TRY(select.step())) list.push_back(proposal_json(select));
    return list;
}

// ---- information -------------------------------------------------------------

Result<json> get_wallet_info(const Context& context, const Request& request) {
    Opened opened = TRY(open_for_zorv(context, request));
    // An empty result means the Zorv has no wallet; a failed read leaves through TRY as an error.
    // The two must stay distinct, or a database fault would be shown as a missing wallet.
    auto wallet = TRY(load_wallet(opened.session, opened.zorv_id));
    if (!wallet) return no_wallet(opened.zorv_id);
    json reply = {{"zorv_id", opened.zorv_id},
                  {"has_wallet", true},
                  {"wallet_address", wallet->address},
                  {"owner_pubkey", chain::hex_of(wallet->owner_pubkey)},
                  {"zorv_pubkey", chain::hex_of(wallet->zorv_pubkey)},
                  {"owner_address", wallet->owner_address},
                  {"pending_transactions", TRY(pending_proposals(*opened.session.db, opened.zorv_id))}};
    // Run as a lambda so that a network failure ends up in `balance` and does not leave the
    // command. The reply then still carries the address, the keys and the pending proposals, with
    // `success` false.
    auto balance = [&]() -> Result<json> {
        auto client = TRY(open_network());
        // Token coins are no road's to spend: only the plain coins count. A
        // server without the token filter is asked plainly.
        const std::string scripthash = chain::electrum_scripthash(wallet->locking);
        auto plain = client.call("blockchain.scripthash.get_balance", json::array({scripthash, "exclude_tokens"}));
        // Only a refusal by the server itself leads to the second, plain question. Any other
        // error, such as a lost connection, is returned as it is, since asking again in another
        // form would not help.
        if (plain || plain.error().rfind("Electrum server refused ", 0) != 0) return plain;
        return client.call("blockchain.scripthash.get_balance", json::array({scripthash}));
    }();
    // Each part must be one that can exist on the network: confirmed coins
    // are never negative, nor more than was ever issued; unconfirmed spends
    // may be negative, but spend no more than is there.
    const auto limit = static_cast<std::int64_t>(chain::kMaxSupply);
    // Yields nothing for a value that cannot be used, and zero for a key that is absent. Both
    // `confirmed` and `unconfirmed` go through it before any arithmetic is done with them.
    const auto part = [&](const char* key) -> std::optional<std::int64_t> {
        if (!balance || !balance.value().is_object()) return std::nullopt;
        auto found = balance.value().find(key);
        if (found == balance.value().end()) return std::int64_t{0};
        if (!found->is_number_integer()) return std::nullopt;
        // Unsigned values are compared before the conversion below: one above the signed 64-bit
        // range would turn negative there and could slip past the limit check.
        if (found->is_number_unsigned() && found->get<std::uint64_t>() > chain::kMaxSupply) return std::nullopt;
        const std::int64_t value = found->get<std::int64_t>();
        if (value > limit || value < -limit) return std::nullopt;
        return value;
    };
    const auto confirmed = part("confirmed"), unconfirmed = part("unconfirmed");
    // With 5000 confirmed and -2000 unconfirmed the balance is 3000 and is accepted. With 5000 and
    // -6000 it is refused, as 6000 would be spent out of 5000. The order matters: both optionals
    // are tested before they are dereferenced.
    const bool sound = confirmed && unconfirmed && *confirmed >= 0 && -*unconfirmed <= *confirmed &&
                       *confirmed + *unconfirmed <= limit;
    if (!sound) {
        reply["success"] = false;
        reply["error"] = balance ? std::string("The network sent a malformed balance") : balance.error();
        return reply;
    }
    reply["success"] = true;
    reply["confirmed_sats"] = *confirmed;
    reply["unconfirmed_sats"] = *unconfirmed;
    reply["balance_sats"] = *confirmed + *unconfirmed;
    return reply;
}

// What the wallet's own records say of a transaction it sent or was told of. The network knows
// none of this, so the history listing merges it in by transaction id.
struct Known {
    std::string kind;
    std::string memo;
    std::string to;
    std::int64_t created_unix = 0;
};

// Loads all of the Zorv's recorded broadcasts at once, keyed by transaction id, so the history
// loop needs no query per entry. The braces fill Known in field order, which the SELECT's columns
// must follow.
Result<std::map<std::string, Known>> known_broadcasts(Database& db, const std::string& zorv_id) {
    auto select = TRY(
        db.prepare("SELECT txid, kind, memo, to_address, created_unix FROM wallet_broadcasts WHERE zorv_id = ?"));
    select.bind(1, zorv_id);
    std::map<std::string, Known> known;
    while (TRY(select.step()))
        known[select.text(0)] = {select.text(1), select.text(2), select.text(3), select.integer(4)};
    return known;
}

Result<chain::Transaction> fetch_transaction(chain::ElectrumClient& client, const std::string& txid,
                                             std::map<std::string, chain::Transaction>& cache) {
    // The cache lasts for one command. One transaction may be asked for as an entry of the page
    // and again as the source of a later spend, and the second time costs no round trip.
    if (auto found = cache.find(txid); found != cache.end()) return found->second;
    auto raw = TRY(client.call("blockchain.transaction.get", json::array({txid})));
    auto bytes = raw.is_string() ? chain::bytes_from_hex(raw.get<std::string>()) : std::nullopt;
    if (!bytes) return fail("The network sent no transaction for " + txid);
    chain::Transaction tx = TRY(chain::deserialize(*bytes));
    // A transaction id is a hash of the transaction, so recomputing it ties the received bytes to
    // the id that was asked for. Without this check the amounts shown, or the match made by
    // follow_handed_over, could come from some other transaction. Only a transaction that passes
    // enters the cache.
    if (chain::transaction_id(tx) != txid) return fail("The network sent another transaction for " + txid);
    cache[txid] = tx;
    return tx;
}

// Turns an output's locking script back into an address for display. The two forms below carry a
// 20-byte hash, cut out after three leading bytes for the first and two for the second. Any other
// script gives an empty string, which the history listing takes as no counterparty.
std::string address_of_locking(const Bytes& locking, const std::string& prefix) {
    // P2PKH: 76 a9 14 <20> 88 ac; P2SH: a9 14 <20> 87.
    if (locking.size() == 25 && locking[0] == 0x76 && locking[1] == 0xa9 && locking[2] == 0x14) {
        return chain::encode_cashaddr(prefix, 0, Bytes(locking.begin() + 3, locking.begin() + 23));
    }
    if (locking.size() == 23 && locking[0] == 0xa9 && locking[1] == 0x14 && locking[22] == 0x87) {
        return chain::encode_cashaddr(prefix, 1, Bytes(locking.begin() + 2, locking.begin() + 22));
    }
    return {};
}

// When each entry of the history happened. The network keeps no time for a
// transaction, only for its block, so a confirmed one takes its block's time
// (asked once, then kept) and an unconfirmed one the time this wallet first saw
// it, kept until a block replaces it; otherwise every refresh would show it as
// happening now.
struct SeenTime {
    // Seconds since the Unix epoch. It is a block's time when `height` is above zero, otherwise
    // the moment this wallet first saw the transaction.
    std::int64_t unix = 0;
    // Zero also serves as a marker in the table: block_time looks up rows by a real height and so
    // never picks a first-seen time, and the removal of stale rows touches only rows with height
    // zero.
    std::int64_t height = 0;  // 0: first-seen, not yet a block's
};

// Reads the kept times of the whole wallet, not just of one page, because the check for stale
// entries has to see every first-seen row.
Result<std::map<std::string, SeenTime>> stored_times(Database& db, const std::string& zorv_id) {
    auto select = TRY(db.prepare("SELECT txid, time_unix, block_height FROM wallet_tx_times WHERE zorv_id = ?"));
    select.bind(1, zorv_id);
    std::map<std::string, SeenTime> times;
    while (TRY(select.step())) times[select.text(0)] = {select.integer(1), select.integer(2)};
    return times;
}

// With `replace` a block's time overwrites whatever was kept, which is how a first-seen time gives
// way once the transaction confirms. Without it an existing row wins, so the earliest first-seen
// time survives and does not move with each refresh.
Status store_time(Database& db, const std::string& zorv_id, const std::string& txid, SeenTime time, bool replace) {
    auto insert = TRY(db.prepare(replace
                                     ? "INSERT INTO wallet_tx_times (zorv_id, txid, time_unix, block_height)"
                                       " VALUES (?, ?, ?, ?) ON CONFLICT (zorv_id, txid) DO UPDATE SET"
                                       " time_unix = excluded.time_unix, block_height = excluded.block_height"
                                     : "INSERT OR IGNORE INTO wallet_tx_times (zorv_id, txid, time_unix, block_height)"
                                       " VALUES (?, ?, ?, ?)"));
    insert.bind(1, zorv_id).bind(2, txid).bind(3, time.unix).bind(4, time.height);
    return insert.run();
}

// The time of the block at `height`: a kept one of another transaction in that
// block, else the header's (80 bytes, the time little-endian at byte 68).
Result<std::optional<std::int64_t>> block_time(Database& db, chain::ElectrumClient& client, std::int64_t height,
                                               std::map<std::int64_t, std::int64_t>& asked) {
    // Three sources are tried from cheapest to dearest: this command's map, the table, then the
    // network. A height found in either of the last two goes into the map, so several transactions
    // of one block cost a single question.
    if (auto found = asked.find(height); found != asked.end()) return std::optional(found->second);
    // Not limited to one Zorv: a block has one time whichever wallet asks, so a row kept for
    // another Zorv in this database serves as well.
    auto select = TRY(db.prepare("SELECT time_unix FROM wallet_tx_times WHERE block_height = ? LIMIT 1"));
    select.bind(1, height);
    if (TRY(select.step())) return std::optional(asked[height] = select.integer(0));
    auto header = client.call("blockchain.block.header", json::array({height}));
    // A missing or malformed header gives an empty optional, not an error, so one unanswered
    // question does not spoil the whole history; time_of then falls back to another time. Database
    // failures still go out as errors.
    if (!header || !header.value().is_string()) return std::optional<std::int64_t>();
    const auto bytes = chain::bytes_from_hex(header.value().get<std::string>());
    if (!bytes || bytes->size() != 80) return std::optional<std::int64_t>();
    std::int64_t time = 0;
    // The bytes are taken from the highest, at offset 71, down to 68. If offsets 68 to 71 hold 01
    // 02 03 04, the result is 0x04030201.
    for (int i = 3; i >= 0; --i) time = time << 8 | (*bytes)[68 + i];
    if (time == 0) return std::optional<std::int64_t>();
    return std::optional(asked[height] = time);
}

// Fetches the wallet's whole history list from the network but reads transactions only for the
// requested page. Amount, fee and type are worked out from each transaction's outputs and from
// those of its source transactions, then merged with the wallet's own records. Bad flags come back
// as errors, while failures inside the lambda become a reply with an empty list.
Result<json> get_wallet_transactions(const Context& context, const Request& request) {
    Opened opened = TRY(open_for_zorv(context, request));
    auto wallet = TRY(load_wallet(opened.session, opened.zorv_id));
    if (!wallet) return no_wallet(opened.zorv_id);
    const auto number = [&](const char* flag, std::uint64_t fallback) -> Result<std::uint64_t> {
        const auto text = opened.args.flag(flag);
        if (!text) return fallback;
        // Ten digits at most, so the largest value is 9999999999, and stoull below can neither
        // overflow nor throw.
        if (text->empty() || text->size() > 10 || !std::all_of(text->begin(), text->end(), ::isdigit)) {
            return fail(std::string(flag) + " must be a whole number");
        }
        return std::stoull(*text);
    };
    const std::uint64_t limit = TRY(number("--limit", 20));
    const std::uint64_t offset = TRY(number("--offset", 0));

    auto result = [&]() -> Result<json> {
        auto client = TRY(open_network());
        const json history = TRY(client.call("blockchain.scripthash.get_history",
                                             json::array({chain::electrum_scripthash(wallet->locking)})));
        if (!history.is_array()) return fail("The network sent a malformed history");
        // The chain tip is needed only for counting confirmations. If the question fails the
        // height stays 0, the listing goes on and confirmations are shown as 0.
        auto subscribed = client.call("blockchain.headers.subscribe", json::array());
        const json tip = subscribed ? subscribed.value() : json::object();
        const std::int64_t tip_height = tip.is_object() && tip.contains("height") && tip["height"].is_number_integer()
                                            ? tip["height"].get<std::int64_t>()
                                            : 0;
        struct Entry {
            std::string txid;
            std::int64_t height;
        };
        std::vector<Entry> entries;
        // Ids of the whole history, not only of this page. It answers two later questions: whether
        // an input's source transaction concerns this wallet, and whether a kept first-seen time
        // still belongs to anything.
        std::set<std::string> ours;
        for (const auto& item : history) {
            if (!item.is_object() || !item.contains("tx_hash") || !item["tx_hash"].is_string()) continue;
            // A missing height counts as 0, meaning unconfirmed. Electrum servers also send -1 for
            // an unconfirmed transaction with unconfirmed parents, which is why later tests ask
            // for `<= 0` and not for zero alone.
            const std::int64_t height = item.contains("height") && item["height"].is_number_integer()
                                            ? item["height"].get<std::int64_t>()
                                            : 0;
            entries.push_back({item["tx_hash"].get<std::string>(), height});
            ours.insert(entries.back().txid);
        }
        // Newest first: unconfirmed ones, then by height downwards.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            // Unconfirmed heights are lifted to the largest value so that they sort ahead of every
            // block. Heights 0, 800, 900, -1 come out as 0, -1, 900, 800; the stable sort keeps
            // the server's order among equals.
            const std::int64_t ha = a.height <= 0 ? INT64_MAX : a.height, hb = b.height <= 0 ? INT64_MAX : b.height;
            return ha > hb;
        });
        const auto known = TRY(known_broadcasts(*opened.session.db, opened.zorv_id));
        auto times = TRY(stored_times(*opened.session.db, opened.zorv_id));
        // Only entries of this page are noted, all in one write at the end: a
        // history of any length adds at most a page of rows.
        struct Noted {
            std::string txid;
            SeenTime time;
            bool replace;
        };
        std::vector<Noted> noted;
        std::map<std::int64_t, std::int64_t> block_times;
        // Picks an entry's time and notes what should be kept. A stored time serves when the entry
        // is unconfirmed or the stored height matches. Otherwise the block is asked, and its time
        // is noted as a replacement. A transaction that moved to another block has a different
        // height, so its time is asked anew.
        const auto time_of = [&](const Entry& entry) -> Result<std::int64_t> {
            const auto stored = times.find(entry.txid);
            if (stored != times.end() && (entry.height <= 0 || stored->second.height == entry.height)) {
                return stored->second.unix;
            }
            if (entry.height > 0) {
                if (auto time = TRY(block_time(*opened.session.db, client, entry.height, block_times))) {
                    noted.push_back({entry.txid, {*time, entry.height}, true});
                    return *time;
                }
                // No block time from the network this time: asked again next time.
                if (stored != times.end()) return stored->second.unix;
            }
            const auto record = known.find(entry.txid);
            // For a transaction this wallet recorded, the time of that record is better than now,
            // since the listing may be opened much later. The height stays 0, so a block's time
            // can still replace it.
            const SeenTime seen{record != known.end() ? record->second.created_unix : now_unix(), 0};
            // A confirmed entry whose block time could not be had is not noted. Keeping a guess
            // for it is avoided, and the block is asked again at the next listing.
            if (entry.height <= 0) {
                noted.push_back({entry.txid, seen, false});
                times[entry.txid] = seen;
            }
            return seen.unix;
        };
        // Counterparty addresses are written with the prefix of the wallet's own address, so they
        // belong to the same network. The stored address must decode, as its value is taken
        // without a check.
        const std::string prefix = chain::decode_cashaddr(wallet->address).value().prefix;
        std::map<std::string, chain::Transaction> cache;
        json page = json::array();
        // A read cut short by the request's time says how much of the page was done.
        const auto fetched = [&](const std::string& txid) -> Result<chain::Transaction> {
            TRY(check_deadline("Reading the wallet's transactions",
                               std::to_string(page.size()) + " of the page's transactions had been read"));
            // When the read fails, the deadline is checked once more. If time ran out during the
            // call, the caller gets the message with the page's progress and not a bare network
            // error.
            auto tx = fetch_transaction(client, txid, cache);
            if (!tx) {
                TRY(check_deadline("Reading the wallet's transactions",
                                   std::to_string(page.size()) + " of the page's transactions had been read"));
            }
            return tx;
        };
        // An offset at or past the end leaves the page empty without an error, and so does a limit
        // of zero.
        for (std::size_t i = offset; i < entries.size() && page.size() < limit; ++i) {
            const Entry& entry = entries[i];
            const chain::Transaction tx = TRY(fetched(entry.txid));
            std::uint64_t received = 0, spent = 0, out_total = 0, in_total = 0;
            bool inputs_known = true, possible = true;
            // Adds through money_sum, which gives nothing when the total is not a possible amount
            // of money. `possible` then stays false for the rest of the transaction and the whole
            // listing is refused below, so the signed conversions further down work only on totals
            // that passed.
            const auto add = [&](std::uint64_t& sum, std::uint64_t value) {
                const auto total = chain::money_sum(sum, value);
                possible = possible && total;
                if (total) sum = *total;
            };
            std::string counterparty;
            for (const auto& output : tx.outputs) {
                add(out_total, output.value);
                // An output back to the wallet, such as change, counts as received. The first
                // other output with a readable address is taken as the counterparty, until a
                // recorded recipient replaces it.
                if (output.locking_bytecode == wallet->locking) add(received, output.value);
                else if (counterparty.empty()) counterparty = address_of_locking(output.locking_bytecode, prefix);
            }
            for (const auto& input : tx.inputs) {
                const std::string previous = chain::hex_of(input.outpoint_txid);
                // A coin of this wallet can only come from a transaction in its history, so
                // sources outside that set cannot add to `spent` and are not fetched. Their value
                // stays unknown, though, so the fee cannot be worked out for such a transaction.
                if (!ours.count(previous)) {
                    inputs_known = false;
                    continue;
                }
                const chain::Transaction source = TRY(fetched(previous));
                if (input.outpoint_index >= source.outputs.size()) continue;
                const auto& coin = source.outputs[input.outpoint_index];
                add(in_total, coin.value);
                if (coin.locking_bytecode == wallet->locking) add(spent, coin.value);
            }
            if (!possible)
                return fail("The network sent transaction " + entry.txid + " moving more bitcoin than can exist");
            // Say a 10000-satoshi coin pays 6000 to someone and 3700 back as change. `spent` is
            // 10000, `received` 3700, `in_total` 10000 and `out_total` 9700, so the fee is 300.
            // The amount becomes -6300, which includes that fee. Deposits, and spends with an
            // unknown input, show a fee of 0.
            const std::int64_t fee = spent > 0 && inputs_known && in_total >= out_total
                                         ? static_cast<std::int64_t>(in_total - out_total)
                                         : 0;
            const std::int64_t amount = static_cast<std::int64_t>(received) - static_cast<std::int64_t>(spent);
            const auto record = known.find(entry.txid);
            std::string type = amount > 0 ? "deposit" : "withdrawal";
            // The network cannot tell who started a spend, so this type comes only from the
            // wallet's own record. A net amount of zero or less without such a record stays a
            // withdrawal.
            if (amount <= 0 && record != known.end() && record->second.kind == "zorv_spend") type = "zorv_spend";
            json item = {{"txid", entry.txid},
                         {"tx_type", type},
                         {"amount", amount},
                         {"fee", fee},
                         {"is_confirmed", entry.height > 0},
                         {"confirmations",
                          entry.height > 0 && tip_height >= entry.height ? tip_height - entry.height + 1 : 0},
                         {"explorer_url", "https://blockchair.com/bitcoin-cash/transaction/" + entry.txid}};
            if (amount <= 0 && !counterparty.empty()) item["counterparty"] = counterparty;
            if (record != known.end()) {
                if (!record->second.memo.empty()) item["memo"] = record->second.memo;
                // The recorded recipient wins over the address guessed from the outputs, since it
                // is what the command was actually given.
                if (!record->second.to.empty()) item["counterparty"] = record->second.to;
            }
            // Kept times are in seconds; the reply gives milliseconds.
            item["timestamp"] = TRY(time_of(entry)) * 1000;
            page.push_back(std::move(item));
        }
        // First-seen times of transactions the history no longer holds are dropped.
        std::vector<std::string> stale;
        // An unconfirmed transaction can vanish from the network without ever reaching a block.
        // Its row would otherwise stay for good, as no later entry would ever replace it. Rows
        // holding a block's time are left alone.
        for (const auto& [txid, time] : times) {
            if (time.height == 0 && !ours.count(txid)) stale.push_back(txid);
        }
        if (!noted.empty() || !stale.empty()) {
            // `Transaction` here is the database's, unlike `chain::Transaction` above. Removals
            // and new times are committed together, and nothing is written when there is nothing
            // to change, so a plain refresh only reads.
            Transaction write(*opened.session.db);
            TRY(write.begin());
            for (const std::string& txid : stale) {
                auto remove = TRY(
                    opened.session.db->prepare("DELETE FROM wallet_tx_times WHERE zorv_id = ? AND txid = ?"
                                               " AND block_height = 0"));
                remove.bind(1, opened.zorv_id).bind(2, txid);
                TRY(remove.run());
            }
            for (const Noted& entry : noted) {
                TRY(store_time(*opened.session.db, opened.zorv_id, entry.txid, entry.time, entry.replace));
            }
            TRY(write.commit());
        }
        // `total_count` counts the whole history, not the page. With 55 entries, offset 40 and
        // limit 20 the page holds 15; 40 + 15 is not below 55, so `has_more` is false.
        return json{{"success", true},
                    {"zorv_id", opened.zorv_id},
                    {"transactions", page},
                    {"total_count", entries.size()},
                    {"has_more", offset + page.size() < entries.size()}};
    }();
    if (!result)
        return json{{"success", false}, {"zorv_id", opened.zorv_id}, {"transactions", json::array()},
                    {"total_count", 0}, {"has_more", false},         {"error", result.error()}};
    return result;
}

// ---- spending ----------------------------------------------------------------

// Builds and signs a spend of the wallet on `path`.
// From `only` when given, else from all the wallet's coins.
Result<Spend> signed_spend(chain::ElectrumClient& client, const Session& session, const ZorvWallet& wallet,
                           const std::string& destination, std::optional<std::uint64_t> amount, SpendPath path,
                           const chain::PrivateKey& owner_key,
                           const std::vector<chain::UnspentOutput>* only = nullptr) {
    // The destination is checked first, against the wallet's own network prefix, so a bad address
    // fails before the coins are asked for.
    const Bytes locking = TRY(destination_locking(destination, wallet.prefix));
    const auto coins = only ? *only : TRY(wallet_coins(client, wallet));
    // An absent amount means everything the coins can give. The redeem script's length is passed
    // along because each input spending a pay-to-script-hash coin must reveal that script, which
    // adds to the transaction's size.
    Spend spend = TRY(build_spend(coins, wallet.locking, locking, amount, path, wallet.redeem.size()));
    // The Zorv's key is read only on the path that needs both signatures. An owner acting alone
    // can therefore withdraw without that key being loaded at all.
    if (path == SpendPath::with_zorv) {
        const chain::PrivateKey key = TRY(zorv_key(session, wallet.zorv_id));
        sign_spend(spend, wallet.redeem, path, &owner_key, &key);
    } else {
        sign_spend(spend, wallet.redeem, path, &owner_key, nullptr);
    }
    return spend;
}

// Declared ahead because `pay` below builds its reply with it.
json spend_reply(const std::string& zorv_id, const Spend& spend);

// Pays `destination` once for this intent (see pay_intent): built, signed and
// kept before it is broadcast. `shape` adds what the command's reply says of the spend.
Result<PaidSpend> pay(Database& db, const Session& session, const ZorvWallet& wallet, const std::string& intent,
                      const std::string& destination, std::optional<std::uint64_t> amount, SpendPath path,
                      const chain::PrivateKey& owner_key, const std::function<void(json&, const Spend&)>& shape = {}) {
    // The lambda does the work that pay_intent asks for when a new spend is needed: opening the
    // network, choosing coins and signing. The reply is made here and handed over with the
    // transaction, so both describe the same spend. `shape` has to run at this point too, because
    // the Spend is gone once the lambda returns.
    return pay_intent(db, wallet.zorv_id, intent, [&]() -> Result<SignedSpend> {
        auto client = TRY(open_network());
        Spend spend = TRY(signed_spend(client, session, wallet, destination, amount, path, owner_key));
        json reply = spend_reply(wallet.zorv_id, spend);
        if (shape) shape(reply, spend);
        return SignedSpend{spend.transaction, std::move(reply)};
    });
}

// What a user asked for, as the same request asked again is recognised.
std::string intent_of(const std::string& kind, const std::string& destination, std::optional<std::uint64_t> amount) {
    // A withdrawal of 5000 gives "withdrawal", the address and "5000" on three lines; a sweep ends
    // in "all", which no number can equal. The kind keeps an owner's withdrawal apart from an
    // automatic payment of the same amount to the same address. Changing this text would stop
    // earlier intents from being recognised.
    return kind + '\n' + destination + '\n' + (amount ? std::to_string(*amount) : std::string("all"));
}

// The owner key for this request: the one the caller gave (it must be the
// owner's), else the stored one.
Result<chain::PrivateKey> owner_key_for(const Session& session, const ZorvWallet& wallet, const Request& request) {
    // An owner key that is present but empty counts as not given, and the stored key is used.
    const SecretString* given = request.secret("owner_wif");
    if (given && !given->empty()) {
        chain::WifKey wif = TRY(chain::decode_wif(given->reveal()));
        // The public key is derived from the given private key and compared with the one the
        // wallet was made for. Signing with another key would give a spend the network rejects, so
        // the mistake is reported here in plain words.
        if (chain::public_key_of(wif.key) != wallet.owner_pubkey) {
            return fail("This key is not the owner key of this Zorv's wallet");
        }
        return std::move(wif.key);
    }
    auto stored = TRY(stored_owner_key(session, wallet.owner_pubkey));
    if (!stored) return fail("No owner key is stored for this Zorv's owner address");
    return std::move(*stored);
}

// Runs a money command once: under the wallet's lock, answering a resent
// request (the same request key) with its first reply.
Result<json> once(const Opened& opened, const Request& request,
                  const std::function<Result<json>(const ZorvWallet&)>& body) {
    auto wallet = TRY(load_wallet(opened.session, opened.zorv_id));
    if (!wallet) return no_wallet(opened.zorv_id);
    // One lock per user and Zorv, held until the reply is ready, network calls included. approve
    // and record_wallet_broadcast take the same one, so two commands cannot choose the same coins
    // at once.
    const auto lock = wallet_lock(opened.session.user_id, opened.zorv_id);
    std::lock_guard guard(*lock);
    Database& db = *opened.session.db;
    const std::string fingerprint = operation_fingerprint(request);
    // Looked up only under the lock. Of two identical requests arriving together, the second
    // waits, then finds the first one's reply here. If this came before the lock, both would see
    // nothing and both would run.
    if (auto earlier = TRY(earlier_reply(db, fingerprint))) return *earlier;
    json reply = TRY(body(*wallet));
    // Only successes are kept. A refusal, for example for lack of coins, must not be replayed: the
    // same request may well succeed later.
    if (reply.value("success", false)) TRY(remember_reply(db, fingerprint, opened.zorv_id, reply));
    test_point("money-command-done");
    return reply;
}

json spend_reply(const std::string& zorv_id, const Spend& spend) {
    return {{"success", true},
            {"zorv_id", zorv_id},
            {"txid", chain::transaction_id(spend.transaction)},
            {"amount_sats", spend.sent},
            {"fee_sats", spend.fee}};
}

// A refusal travels as a value with `success` false, not as an error, so `once` returns it to the
// caller and does not remember it.
json refused(const std::string& zorv_id, const std::string& error) {
    return {{"success", false}, {"zorv_id", zorv_id}, {"error", error}};
}

Result<json> owner_withdraw(const Context& context, const Request& request) {
    Opened opened = TRY(open_for_zorv(context, request));
    const std::string to = opened.args.flag_or("--to-address", "");
    // The amount is parsed before the lock is taken, so a malformed request neither waits for
    // another command nor reaches the network.
    const std::uint64_t amount = TRY(amount_flag(opened.args));
    return once(opened, request, [&](const ZorvWallet& wallet) -> Result<json> {
        auto key = owner_key_for(opened.session, wallet, request);
        if (!key) return refused(opened.zorv_id, key.error());
        Database& db = *opened.session.db;
        auto paid = pay(db, opened.session, wallet, intent_of("withdrawal", to, amount), to, amount,
                        SpendPath::owner_alone, key.value());
        if (!paid) return refused(opened.zorv_id, paid.error());
        // Runs after the payment. If the record fails, the command ends in an error and no reply
        // is remembered; the same request asked again passes through `pay` with the same intent,
        // and so gets another chance to write this record.
        TRY(record_broadcast(db, opened.zorv_id, paid.value().txid, to, amount, "Owner withdrawal", "withdrawal"));
        return paid.value().reply;
    });
}

// user id, Zorv id, destination: plain values.
Result<json> sweep_zorv_wallet(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 3));
    // The plain values are rearranged into the flag form that open_for_zorv reads; copying the
    // request keeps its secrets. `once` below still gets the original request, so the fingerprint
    // is taken from what the caller really sent.
    Request flagged = request;
    flagged.args = {args.positional(0), "--zorv-id", args.positional(1), "--to-address", args.positional(2)};
    Opened opened = TRY(open_for_zorv(context, flagged));
    const std::string to = args.positional(2);
    return once(opened, request, [&](const ZorvWallet& wallet) -> Result<json> {
        auto key = owner_key_for(opened.session, wallet, request);
        if (!key) return refused(opened.zorv_id, key.error());
        Database& db = *opened.session.db;
        // No amount is given, so the spend takes all it can. The extra fields are added inside
        // `pay`, which makes them part of the reply kept with the spend.
        auto paid = pay(db, opened.session, wallet, intent_of("sweep", to, std::nullopt), to, std::nullopt,
                        SpendPath::owner_alone, key.value(), [](json& reply, const Spend& spend) {
                            reply["swept_sats"] = spend.sent;
                            // Zero coins left means everything fitted in one transaction, and the
                            // reply stays short. Otherwise it tells how much remains, since a
                            // sweep that succeeded has not emptied the wallet.
                            if (spend.coins_left == 0) return;
                            reply["coins_left"] = spend.coins_left;
                            reply["sats_left"] = spend.sats_left;
                            reply["message"] = "The wallet holds more coins than fit in one transaction: " +
                                               std::to_string(spend.coins_left) + " coins of " +
                                               std::to_string(spend.sats_left) +
                                               " satoshis are left in it; sweep again to move them";
                        });
        if (!paid) return refused(opened.zorv_id, paid.error());
        TRY(record_broadcast(db, opened.zorv_id, paid.value().txid, to, paid.value().reply.value("swept_sats", 0),
                             "Sweep", "withdrawal"));
        return paid.value().reply;
    });
}

// Only builds a transaction for the owner's connected wallet to sign. Nothing is broadcast or
// stored, so no lock is taken; the coins are not reserved either, and another spend may use them
// first.
Result<json> prepare_owner_withdraw_wc(const Context& context, const Request& request) {
    Opened opened = TRY(open_for_zorv(context, request));
    auto wallet = TRY(load_wallet(opened.session, opened.zorv_id));
    if (!wallet) return no_wallet(opened.zorv_id);
    const std::string to = opened.args.flag_or("--to-address", "");
    const std::uint64_t amount = TRY(amount_flag(opened.args));
    const std::string owner_address = opened.args.flag_or("--owner-address", "");
    auto owner_hash = p2pkh_hash_of(owner_address);
    // The address holds only a hash of the public key, so the stored key is hashed in the same way
    // to compare the two. An address that cannot be read that way is refused with the same words
    // as a stranger's.
    if (!owner_hash || owner_hash.value() != chain::hash160(wallet->owner_pubkey)) {
        return refused(opened.zorv_id, "The connected wallet is not the owner of this Zorv's wallet");
    }
    auto built = [&]() -> Result<Spend> {
        const Bytes locking = TRY(destination_locking(to, wallet->prefix));
        auto client = TRY(open_network());
        const auto coins = TRY(wallet_coins(client, *wallet));
        Spend spend = TRY(
            build_spend(coins, wallet->locking, locking, amount, SpendPath::owner_alone, wallet->redeem.size()));
        // Neither key is passed, so the spend leaves here without a signature; the connected
        // wallet has to add the owner's.
        sign_spend(spend, wallet->redeem, SpendPath::owner_alone, nullptr, nullptr);
        return spend;
    }();
    if (!built) return refused(opened.zorv_id, built.error());
    return json{{"success", true},
                {"zorv_id", opened.zorv_id},
                {"wc_transaction",
                 wallet_sign_request(built.value(), wallet->redeem, "Withdraw from your Zorv's wallet")},
                {"amount_sats", built.value().sent},
                {"fee_sats", built.value().fee}};
}

// ---- proposals ---------------------------------------------------------------

struct Proposal {
    // `state` starts as "pending" and becomes "prepared" once a spend is handed to the owner's
    // wallet, or "signed" once approve has kept a fully signed one. Either may end as "broadcast".
    // A refusal by the network takes "signed" back to "pending", and "rejected" can be reached
    // only from pending or prepared.
    std::string tx_id, to, memo, state, txid;
    std::uint64_t amount = 0;
    std::string raw_tx;  // signed: the spend being broadcast; prepared: the spend handed to the owner's wallet
};

// Matches both ids, so a proposal of another Zorv reads as not found. Later updates go by tx_id
// alone and rely on this check having been made. A missing txid or raw_tx becomes empty text,
// which callers read as none.
Result<std::optional<Proposal>> load_proposal(Database& db, const std::string& zorv_id, const std::string& tx_id) {
    auto select = TRY(
        db.prepare("SELECT tx_id, to_address, memo, state, COALESCE(txid, ''), amount, COALESCE(raw_tx, '')"
                   " FROM wallet_proposals WHERE zorv_id = ? AND tx_id = ?"));
    select.bind(1, zorv_id).bind(2, tx_id);
    if (!TRY(select.step())) return std::optional<Proposal>();
    return std::optional<Proposal>(Proposal{select.text(0), select.text(1), select.text(2), select.text(3),
                                            select.text(4), static_cast<std::uint64_t>(select.integer(5)),
                                            select.text(6)});
}

// Compares version, locktime, the coins spent and the outputs, all in order. The unlocking scripts
// are left out on purpose: the owner's signature changes them, and with them the transaction id,
// so ids cannot be compared.
bool same_spend(const chain::Transaction& a, const chain::Transaction& b) {
    if (a.version != b.version || a.locktime != b.locktime || a.inputs.size() != b.inputs.size() ||
        a.outputs.size() != b.outputs.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.inputs.size(); ++i) {
        if (a.inputs[i].outpoint_txid != b.inputs[i].outpoint_txid ||
            a.inputs[i].outpoint_index != b.inputs[i].outpoint_index) {
            return false;
        }
    }
    for (std::size_t i = 0; i < a.outputs.size(); ++i) {
        // Tokens carried by an output count as well. An output without any gives empty bytes, so
        // one with a token never equals one without.
        const auto prefix = [](const chain::Output& output) {
            return output.token ? chain::token_prefix(*output.token) : Bytes();
        };
        if (a.outputs[i].value != b.outputs[i].value ||
            a.outputs[i].locking_bytecode != b.outputs[i].locking_bytecode ||
            prefix(a.outputs[i]) != prefix(b.outputs[i])) {
            return false;
        }
    }
    return true;
}

// How many of the wallet's newest transactions are searched for a handed-over spend.
constexpr std::size_t kHandedOverSearch = 50;

// What became of the spend a proposal handed to the owner's wallet. The
// wallet signs it and broadcasts it itself; only the signatures differ from
// what was handed over, so the network's copy is known by its coins and outputs.
struct HandedOver {
    // At most one of these two fields is filled. With both empty, either the kept bytes could not
    // be read, or some coin is gone and no matching transaction was found.
    std::optional<std::string> sent_txid;          // the network holds it
    // Callers build the replacement spend from exactly these coins. It then conflicts with the
    // spend handed over earlier, and the network can accept only one of them.
    std::vector<chain::UnspentOutput> same_coins;  // its coins are all unspent still
};

Result<HandedOver> follow_handed_over(chain::ElectrumClient& client, const ZorvWallet& wallet,
                                      const std::string& raw_hex) {
    HandedOver out;
    // Kept bytes that cannot be read leave nothing to follow, so the result is empty and the
    // caller goes on as if nothing had been handed over.
    const auto bytes = chain::bytes_from_hex(raw_hex);
    if (!bytes) return out;
    const auto handed = chain::deserialize(*bytes);
    if (!handed) return out;
    const auto coins = TRY(wallet_coins(client, wallet));
    for (const auto& input : handed.value().inputs) {
        const std::string txid = chain::hex_of(input.outpoint_txid);
        const auto coin = std::find_if(coins.begin(), coins.end(), [&](const chain::UnspentOutput& c) {
            return c.txid == txid && c.index == input.outpoint_index;
        });
        if (coin == coins.end()) {
            // All or nothing: a single missing coin means the old spend can no longer be accepted
            // as new, or is already out. The coins collected so far are dropped so that they are
            // not mistaken for the full set.
            out.same_coins.clear();
            break;
        }
        out.same_coins.push_back(*coin);
    }
    // While all the coins are still unspent, the handed-over spend has not reached the network, so
    // the history need not be searched.
    if (!out.same_coins.empty()) return out;
    const json history = TRY(
        client.call("blockchain.scripthash.get_history", json::array({chain::electrum_scripthash(wallet.locking)})));
    if (!history.is_array()) return fail("The network sent a malformed history");
    std::vector<std::pair<std::int64_t, std::string>> newest;
    for (const auto& item : history) {
        if (!item.is_object() || !item.contains("tx_hash") || !item["tx_hash"].is_string()) continue;
        const std::int64_t height = item.contains("height") && item["height"].is_number_integer()
                                        ? item["height"].get<std::int64_t>()
                                        : 0;
        // Unconfirmed transactions are given the largest height and so are searched first. A spend
        // handed over a moment ago is most likely to be among them.
        newest.emplace_back(height <= 0 ? INT64_MAX : height, item["tx_hash"].get<std::string>());
    }
    std::stable_sort(newest.begin(), newest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::map<std::string, chain::Transaction> cache;
    const std::size_t searched = std::min(newest.size(), kHandedOverSearch);
    // A search cut short by the request's time says nothing of the spend: it
    // fails rather than report it unsent, which would send the money again.
    const auto looked_at = [&](std::size_t count) {
        return check_deadline("Following the wallet's spend", std::to_string(count) + " of " +
                                                                  std::to_string(searched) +
                                                                  " transactions had been looked at");
    };
    for (std::size_t i = 0; i < searched; ++i) {
        TRY(looked_at(i));
        auto tx = fetch_transaction(client, newest[i].second, cache);
        if (tx && same_spend(tx.value(), handed.value())) {
            out.sent_txid = newest[i].second;
            return out;
        }
    }
    // The loop checks the time before each fetch, so the last fetch may itself have run out of it.
    // This check after the loop turns that case into an error as well.
    TRY(looked_at(searched));
    return out;
}

// Moves a proposal from one of `from` to `to`, once: false when another request got there first.
Result<bool> move_proposal(Database& db, const std::string& tx_id, const std::vector<std::string>& from,
                           const std::string& to, const std::optional<std::string>& txid) {
    // Only question marks are joined into the text; the states themselves are bound. Two states
    // give "IN (?, ?)", filled from position 5 on, after the four fixed values. COALESCE keeps a
    // txid already stored when none is passed.
    std::string sql =
        "UPDATE wallet_proposals SET state = ?, txid = COALESCE(?, txid), updated_unix = ? WHERE tx_id = ? AND state IN (";
    for (std::size_t i = 0; i < from.size(); ++i) sql += i ? ", ?" : "?";
    sql += ")";
    auto update = TRY(db.prepare(sql));
    update.bind(1, to).bind_optional(2, txid).bind(3, now_unix()).bind(4, tx_id);
    for (std::size_t i = 0; i < from.size(); ++i) update.bind(static_cast<int>(5 + i), from[i]);
    TRY(update.run());
    // The state test and the change are one statement, so of two requests moving the same proposal
    // only one changes a row.
    return db.changes() == 1;
}

// A handed-over spend the network holds: the proposal is retired with it.
Status record_handed_over(Database& db, const std::string& zorv_id, const Proposal& proposal, const std::string& txid) {
    // The new state and the broadcast record are committed together. Otherwise a proposal could
    // read as sent while the history knows nothing of it, or the other way round.
    Transaction transaction(db);
    TRY(transaction.begin());
    TRY(move_proposal(db, proposal.tx_id, {"pending", "prepared"}, "broadcast", txid));
    TRY(record_broadcast(db, zorv_id, txid, proposal.to, proposal.amount,
                         proposal.memo.empty() ? std::string("Approved transaction") : proposal.memo, "zorv_spend"));
    return transaction.commit();
}

// Every doubtful case leads to fewer addresses: no row, text that is not JSON, or JSON that is not
// a list gives an empty list, and entries that are not strings are passed over. An address missing
// here only means that the payment waits for approval.
Result<std::vector<std::string>> whitelist_of(Database& db, const std::string& zorv_id) {
    auto select = TRY(db.prepare("SELECT addresses FROM wallet_whitelists WHERE zorv_id = ?"));
    select.bind(1, zorv_id);
    std::vector<std::string> list;
    if (!TRY(select.step())) return list;
    auto parsed = json::parse(select.text(0), nullptr, false);
    if (parsed.is_array()) {
        for (const auto& entry : parsed) {
            if (entry.is_string()) list.push_back(entry.get<std::string>());
        }
    }
    return list;
}

Result<json> propose_wallet_tx(const Context& context, const Request& request) {
    Opened opened = TRY(open_for_zorv(context, request));
    const std::string to = opened.args.flag_or("--to-address", "");
    const std::uint64_t amount = TRY(amount_flag(opened.args));
    const std::string memo = opened.args.flag_or("--memo", "");
    // Address and amount are checked before anything is stored, so a proposal that could never be
    // paid is not queued for approval. Without a wallet the block is skipped, and `once` gives the
    // usual reply.
    if (auto wallet = TRY(load_wallet(opened.session, opened.zorv_id))) {
        const Bytes locking = TRY(destination_locking(to, wallet->prefix));
        if (amount > chain::kMaxMoney) return fail("Amount is larger than all the bitcoin that can exist");
        // The smallest amount depends on the output's size, and so on the kind of address. The
        // floor is therefore worked out from the actual locking script and is not a fixed number.
        const std::uint64_t floor = chain::dust_floor({0, locking, std::nullopt});
        if (amount < floor)
            return fail("Amount must be at least " + std::to_string(floor) + " satoshis for this address");
    }
    return once(opened, request, [&](const ZorvWallet& wallet) -> Result<json> {
        Database& db = *opened.session.db;
        // Drawn anew on each run of the body. A resent request still gets the first id, because
        // `once` replays the first reply without running this again.
        const std::string tx_id = "prop_" + random_hex(12);
        // A whitelisted recipient is paid at once when the owner's key is here to co-sign.
        const auto whitelist = TRY(whitelist_of(db, opened.zorv_id));
        // Compared as plain text, so a recipient counts only when written exactly as in the list.
        if (std::find(whitelist.begin(), whitelist.end(), to) != whitelist.end()) {
            // Without a stored owner key the second signature cannot be made here, and even a
            // whitelisted recipient falls through to an ordinary pending proposal.
            auto owner = TRY(stored_owner_key(opened.session, wallet.owner_pubkey));
            if (owner) {
                auto paid = pay(db, opened.session, wallet, intent_of("auto-send", to, amount), to, amount,
                                SpendPath::with_zorv, *owner);
                // A failed payment is refused and not turned into a proposal. Its outcome may be
                // unknown, and a proposal approved later could then pay a second time.
                if (!paid) return refused(opened.zorv_id, paid.error());
                TRY(record_broadcast(db, opened.zorv_id, paid.value().txid, to, amount, memo, "zorv_spend"));
                json reply = paid.value().reply;
                // No proposal row is written on this branch. The id only gives the reply the same
                // shape; it cannot be approved or rejected afterwards.
                reply["tx_id"] = tx_id;
                reply["auto_sent"] = true;
                return reply;
            }
        }
        auto insert = TRY(db.prepare(
            "INSERT INTO wallet_proposals (tx_id, zorv_id, to_address, amount, memo, state, created_unix, updated_unix)"
            " VALUES (?, ?, ?, ?, ?, 'pending', ?, ?)"));
        insert.bind(1, tx_id)
            .bind(2, opened.zorv_id)
            .bind(3, to)
            .bind(4, static_cast<std::int64_t>(amount))
            .bind(5, memo)
            .bind(6, now_unix())
            .bind(7, now_unix());
        TRY(insert.run());
        return json{{"success", true},
                    {"zorv_id", opened.zorv_id},
                    {"tx_id", tx_id},
                    {"status", "pending"},
                    {"auto_sent", false}};
    });
}

// Approval with an owner key here: the Zorv and the owner sign, the spend is broadcast once.
Result<json> approve(const Context& context, const Request& request) {
    Opened opened = TRY(open_for_zorv(context, request));
    const std::string tx_id = opened.args.flag_or("--tx-id", "");
    auto wallet = TRY(load_wallet(opened.session, opened.zorv_id));
    if (!wallet) return no_wallet(opened.zorv_id);
    // Locks by hand where other money commands use `once`. Here the proposal's state does the work
    // of the remembered reply: asked again, a broadcast proposal answers with its txid and a
    // signed one is sent again. The proposal is loaded after the lock so that the state seen is
    // current.
    const auto lock = wallet_lock(opened.session.user_id, opened.zorv_id);
    std::lock_guard guard(*lock);
    Database& db = *opened.session.db;
    auto proposal = TRY(load_proposal(db, opened.zorv_id, tx_id));
    if (!proposal) return refused(opened.zorv_id, "Proposal not found: " + tx_id);
    if (proposal->state == "broadcast") {
        return json{{"success", true},
                    {"zorv_id", opened.zorv_id},
                    {"tx_id", tx_id},
                    {"txid", proposal->txid},
                    {"already_approved", true}};
    }
    if (proposal->state == "rejected") return refused(opened.zorv_id, "This proposal was rejected");
    // Opened before anything is written, so an unreachable network leaves the proposal exactly as
    // it was.
    auto client = open_network();
    if (!client) return refused(opened.zorv_id, client.error());
    // A spend signed by an earlier request that did not finish is sent again
    // as it was: building a new one could pay twice.
    chain::Transaction signed_tx;
    if (proposal->state == "signed") {
        auto raw = TRY(db.prepare("SELECT raw_tx FROM wallet_proposals WHERE tx_id = ?"));
        raw.bind(1, tx_id);
        // The bytes must be read back whole. When they are damaged the command stops; building a
        // fresh spend instead could pay twice, since the old one may already be out.
        auto bytes = TRY(raw.step()) ? chain::bytes_from_hex(raw.text(0)) : std::nullopt;
        if (!bytes) return fail("Stored transaction of proposal " + tx_id + " is damaged");
        signed_tx = TRY(chain::deserialize(*bytes));
    } else {
        // The owner's key is needed only for a new spend, so resending a signed one asks for none.
        auto key = owner_key_for(opened.session, *wallet, request);
        if (!key) return refused(opened.zorv_id, key.error());
        // Handed to the owner's wallet before: that spend may be out already.
        HandedOver handed;
        if (proposal->state == "prepared" && !proposal->raw_tx.empty()) {
            auto followed = follow_handed_over(client.value(), *wallet, proposal->raw_tx);
            // When it cannot be learned whether the earlier spend went out, the approval is
            // refused. Going on without the answer could pay the recipient a second time.
            if (!followed) return refused(opened.zorv_id, followed.error());
            handed = std::move(followed.value());
            if (handed.sent_txid) {
                // The owner's wallet had sent it already. The proposal is closed with that txid,
                // and the caller gets a success, as for any other approved proposal.
                TRY(record_handed_over(db, opened.zorv_id, *proposal, *handed.sent_txid));
                return json{{"success", true},
                            {"zorv_id", opened.zorv_id},
                            {"tx_id", tx_id},
                            {"txid", *handed.sent_txid},
                            {"already_approved", true}};
            }
        }
        auto spend = signed_spend(client.value(), opened.session, *wallet, proposal->to, proposal->amount,
                                  SpendPath::with_zorv, key.value(),
                                  handed.same_coins.empty() ? nullptr : &handed.same_coins);
        if (!spend) return refused(opened.zorv_id, spend.error());
        signed_tx = spend.value().transaction;
        // The signed transaction is kept before it is sent. If the process stops between the two,
        // the next approval finds the state "signed" and resends the same bytes.
        auto keep = TRY(db.prepare(
            "UPDATE wallet_proposals SET state = 'signed', txid = ?, raw_tx = ?, updated_unix = ? WHERE tx_id = ?"
            " AND state IN ('pending', 'prepared')"));
        keep.bind(1, chain::transaction_id(signed_tx))
            .bind(2, chain::hex_of(chain::serialize(signed_tx)))
            .bind(3, now_unix())
            .bind(4, tx_id);
        TRY(keep.run());
        // reject_wallet_tx does not take the wallet's lock, so the state can change while the
        // spend is being built. In that case no row matches, and the transaction is dropped before
        // it is sent.
        if (db.changes() != 1) return refused(opened.zorv_id, "This proposal changed while it was being approved");
    }
    const Delivery sent = deliver(client.value(), signed_tx);
    // A transaction the network refused (and does not hold) will never be
    // accepted: the proposal goes back to pending, to be approved anew or
    // rejected. One whose outcome is unknown stays signed, so that approving
    // again resends it rather than paying twice.
    if (sent.outcome == Delivery::Outcome::unknown)
        return refused(opened.zorv_id, unconfirmed_text(sent.txid, sent.error));
    if (sent.outcome == Delivery::Outcome::refused) {
        // Clearing txid and raw_tx removes every trace of the failed spend, so a later approval
        // chooses coins afresh.
        auto reopen = TRY(
            db.prepare("UPDATE wallet_proposals SET state = 'pending', txid = NULL, raw_tx = NULL, updated_unix = ?"
                       " WHERE tx_id = ? AND state = 'signed'"));
        reopen.bind(1, now_unix()).bind(2, tx_id);
        TRY(reopen.run());
        return refused(opened.zorv_id, sent.error);
    }
    const std::string txid = sent.txid;
    // State and record are written as one. Should this fail, the proposal stays signed, and
    // another approval sends the same transaction again and retries the record.
    Transaction transaction(db);
    TRY(transaction.begin());
    TRY(move_proposal(db, tx_id, {"signed"}, "broadcast", txid));
    TRY(record_broadcast(db, opened.zorv_id, txid, proposal->to, proposal->amount, proposal->memo, "zorv_spend"));
    TRY(transaction.commit());
    return json{{"success", true},
                {"zorv_id", opened.zorv_id},
                {"tx_id", tx_id},
                {"txid", txid},
                {"amount_sats", proposal->amount}};
}

Result<json> reject_wallet_tx(const Context& context, const Request& request) {
    Opened opened = TRY(open_for_zorv(context, request));
    const std::string tx_id = opened.args.flag_or("--tx-id", "");
    Database& db = *opened.session.db;
    auto proposal = TRY(load_proposal(db, opened.zorv_id, tx_id));
    if (!proposal) return refused(opened.zorv_id, "Proposal not found: " + tx_id);
    // A signed proposal may already be on the network even if its outcome is not known, so it can
    // no longer be turned down.
    if (proposal->state == "broadcast" || proposal->state == "signed") {
        return refused(opened.zorv_id, "This proposal was already approved and sent");
    }
    // A proposal already rejected is answered with the same success and no write, so asking twice
    // does no harm.
    if (proposal->state != "rejected") TRY(move_proposal(db, tx_id, {"pending", "prepared"}, "rejected", std::nullopt));
    return json{{"success", true}, {"zorv_id", opened.zorv_id}, {"tx_id", tx_id}, {"status", "rejected"}};
}

// The Zorv signs now; the owner's connected wallet adds its signature.
Result<json> prepare_approve_tx_wc(const Context& context, const Request& request) {
    Opened opened = TRY(open_for_zorv(context, request));
    const std::string tx_id = opened.args.flag_or("--tx-id", "");
    const std::string owner_address = opened.args.flag_or("--owner-address", "");
    auto wallet = TRY(load_wallet(opened.session, opened.zorv_id));
    if (!wallet) return no_wallet(opened.zorv_id);
    Database& db = *opened.session.db;
    auto proposal = TRY(load_proposal(db, opened.zorv_id, tx_id));
    if (!proposal) return refused(opened.zorv_id, "Proposal not found: " + tx_id);
    // A prepared proposal may be prepared again, for instance when the owner closed the wallet
    // without signing. Signed ones are shut out, since their spend may be on its way.
    if (proposal->state != "pending" && proposal->state != "prepared") {
        return refused(opened.zorv_id, "This proposal is no longer pending (" + proposal->state + ")");
    }
    auto owner_hash = p2pkh_hash_of(owner_address);
    if (!owner_hash || owner_hash.value() != chain::hash160(wallet->owner_pubkey)) {
        return refused(opened.zorv_id, "The connected wallet is not the owner of this Zorv's wallet");
    }
    // The spend handed over before may be out already (the owner's wallet
    // broadcast it, and the record of it never came): it is recorded, and no
    // second spend is built. While its coins are unspent the new one takes the
    // same coins, so that at most one of the two can be accepted.
    std::optional<std::string> sent_before;
    // Has three ways out: an error, a spend ready for the owner's signature, or an empty Spend
    // with `sent_before` set. The empty one is only a signal and must not be used, which is why
    // `sent_before` is tested before `built` is read.
    auto built = [&]() -> Result<Spend> {
        const Bytes locking = TRY(destination_locking(proposal->to, wallet->prefix));
        auto client = TRY(open_network());
        HandedOver handed;
        if (!proposal->raw_tx.empty()) {
            handed = TRY(follow_handed_over(client, *wallet, proposal->raw_tx));
            if (handed.sent_txid) {
                sent_before = handed.sent_txid;
                return Spend{};
            }
        }
        const auto coins = handed.same_coins.empty() ? TRY(wallet_coins(client, *wallet)) : handed.same_coins;
        Spend spend = TRY(build_spend(coins, wallet->locking, locking, proposal->amount, SpendPath::with_zorv,
                                      wallet->redeem.size()));
        // Loaded only after the spend could be built, so a request that fails for lack of coins
        // never touches the Zorv's key.
        const chain::PrivateKey key = TRY(zorv_key(opened.session, opened.zorv_id));
        // Only the Zorv's key is passed; the owner's place stays open for the connected wallet to
        // fill.
        sign_spend(spend, wallet->redeem, SpendPath::with_zorv, nullptr, &key);
        return spend;
    }();
    if (!built) return refused(opened.zorv_id, built.error());
    if (sent_before) {
        TRY(record_handed_over(db, opened.zorv_id, *proposal, *sent_before));
        // Worded as a refusal because there is nothing to sign, but `already_sent` and the txid
        // let the caller show the payment as done.
        json reply = refused(opened.zorv_id, "This payment was already sent (TXID: " + *sent_before + ")");
        reply["tx_id"] = tx_id;
        reply["txid"] = *sent_before;
        reply["already_sent"] = true;
        return reply;
    }
    // Kept before the transaction leaves in the reply. If the owner's wallet broadcasts it and
    // nobody reports back, the next approval or preparation can still recognise it through
    // follow_handed_over.
    auto keep = TRY(
        db.prepare("UPDATE wallet_proposals SET state = 'prepared', raw_tx = ?, updated_unix = ?"
                   " WHERE tx_id = ? AND state IN ('pending', 'prepared')"));
    keep.bind(1, chain::hex_of(chain::serialize(built.value().transaction))).bind(2, now_unix()).bind(3, tx_id);
    TRY(keep.run());
    return json{{"success", true},
                {"zorv_id", opened.zorv_id},
                {"tx_id", tx_id},
                {"wc_transaction",
                 wallet_sign_request(built.value(), wallet->redeem, "Approve a payment from your Zorv's wallet")}};
}

// Recorded once per transaction; a prepared proposal paying the same
// recipient the same amount is retired with it, so it cannot be approved again.
Result<json> record_wallet_broadcast(const Context& context, const Request& request) {
    Opened opened = TRY(open_for_zorv(context, request));
    std::string txid = opened.args.flag_or("--txid", "");
    // Ids are compared as text in the database and against the network's history. Without this,
    // "AB12..." and "ab12..." would be recorded as two different transactions.
    std::transform(txid.begin(), txid.end(), txid.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // 64 hex digits are the 32 bytes of a transaction id. The length alone would let other
    // characters through, so the text must decode as well.
    if (txid.size() != 64 || !chain::bytes_from_hex(txid)) return fail("Transaction id must be 64 hex digits");
    const std::string to = opened.args.flag_or("--to-address", "");
    const std::uint64_t amount = TRY(amount_flag(opened.args));
    const std::string memo = opened.args.flag_or("--memo", "");
    auto wallet = TRY(load_wallet(opened.session, opened.zorv_id));
    if (!wallet) return no_wallet(opened.zorv_id);
    const auto lock = wallet_lock(opened.session.user_id, opened.zorv_id);
    std::lock_guard guard(*lock);
    Database& db = *opened.session.db;
    Transaction transaction(db);
    TRY(transaction.begin());
    // The lock and the open database transaction cover both this look-up and the insert below, so
    // two reports of one transaction cannot both find it missing.
    auto existing = TRY(db.prepare("SELECT 1 FROM wallet_broadcasts WHERE zorv_id = ? AND txid = ?"));
    existing.bind(1, opened.zorv_id).bind(2, txid);
    if (TRY(existing.step())) {
        (void)transaction.commit();
        return json{{"success", true}, {"zorv_id", opened.zorv_id}, {"txid", txid}, {"already_recorded", true}};
    }
    // If two prepared proposals pay the same address 5000 each, the one prepared last is retired
    // and the other stays open. Each reported transaction retires one proposal at most, and
    // proposals that are only pending are not considered.
    auto match = TRY(db.prepare(
        "SELECT tx_id FROM wallet_proposals WHERE zorv_id = ? AND state = 'prepared' AND to_address = ? AND amount = ?"
        " ORDER BY updated_unix DESC, rowid DESC LIMIT 1"));
    match.bind(1, opened.zorv_id).bind(2, to).bind(3, static_cast<std::int64_t>(amount));
    std::optional<std::string> retired;
    if (TRY(match.step())) retired = match.text(0);
    if (retired) TRY(move_proposal(db, *retired, {"prepared"}, "broadcast", txid));
    // A retired proposal shows that the Zorv asked for this payment; without one it is the owner's
    // own withdrawal. get_wallet_transactions later shows the type from this kind.
    TRY(record_broadcast(db, opened.zorv_id, txid, to, amount, memo, retired ? "zorv_spend" : "withdrawal"));
    TRY(transaction.commit());
    json reply = {{"success", true}, {"zorv_id", opened.zorv_id}, {"txid", txid}, {"already_recorded", false}};
    if (retired) reply["tx_id"] = *retired;
    return reply;
}

}  // namespace

}  // namespace zorvs::backend::wallet

namespace zorvs::backend {

void register_wallet_commands(CommandRegistry& registry) {
    using namespace wallet;
    static std::once_flag hooked;
    // The hook is global while commands are added per registry. Filling a second registry would
    // otherwise add the hook again, and create_wallet would be called twice for each minted Zorv.
    std::call_once(hooked, [] { add_zorv_minted_hook(create_wallet); });
    registry.add("get-wallet-info", get_wallet_info);
    registry.add("get-wallet-transactions", get_wallet_transactions);
    registry.add("propose-wallet-tx", propose_wallet_tx);
    // Both names lead to the same function. Which key is used depends on whether the request
    // carries an owner key, not on the command's name.
    registry.add("approve-wallet-tx", approve);
    registry.add("approve-wallet-tx-stored-key", approve);
    registry.add("reject-wallet-tx", reject_wallet_tx);
    registry.add("prepare-approve-tx-wc", prepare_approve_tx_wc);
    registry.add("record-wallet-broadcast", record_wallet_broadcast);
    registry.add("owner-withdraw", owner_withdraw);
    registry.add("prepare-owner-withdraw-wc", prepare_owner_withdraw_wc);
    registry.add("sweep-zorv-wallet", sweep_zorv_wallet);
    register_owner_key_commands(registry);
    register_token_commands_of_wallet(registry);
}

}  // namespace zorvs::backend
