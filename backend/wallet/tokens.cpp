// The Zorvs' NFTs: authentication by the token at the owner's address,
// scanning an address for Zorv tokens, a public key behind an address, and
// import by token category.
#include <algorithm>

#include <map>
#include <mutex>
#include <set>

#include "accounts/account_store.hpp"
#include "agents/archive.hpp"
#include "agents/mint.hpp"
#include "agents/zorv_store.hpp"
#include "backups/pinata.hpp"
#include "backups/zorv_backups.hpp"
#include "chain/keys.hpp"
#include "core/args.hpp"
#include "core/deadline.hpp"
#include "core/output.hpp"
#include "storage/clock.hpp"
#include "storage/crypto.hpp"
#include "storage/files.hpp"
#include "storage/json_text.hpp"
#include "wallet/commands.hpp"
#include "wallet/handover.hpp"
#include "wallet/store.hpp"
#include "wallet/transfer.hpp"

namespace zorvs::backend::wallet {

namespace {

constexpr std::int64_t kAuthTokenSeconds = 3600;

std::string lower_text(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string text_of(const json& record, const char* key) {
    auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Whether the owner address holds the Zorv's NFT (its category, any commitment).
Result<bool> holds_nft(chain::ElectrumClient& client, const std::string& address, const std::string& category) {
    const Bytes hash = TRY(p2pkh_hash_of(address));
    const Bytes locking = chain::locking_bytecode_of({"", 0, hash}).value();
    const auto coins = TRY(client.list_unspent(chain::electrum_scripthash(locking)));
    return std::any_of(coins.begin(), coins.end(), [&](const chain::UnspentOutput& coin) {
        return coin.token_category == category && coin.nft_commitment.has_value();
    });
}

Result<json> authenticate_nft(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    TRY(check_identifier(args.positional(0), "user_id"));
    const std::string zorv_id = args.positional(1);
    TRY(check_identifier(zorv_id, "zorv_id"));
    Session session = TRY(unlock_account(context.settings, args.positional(0), request.secret("password")));
    if (!TRY(zorv_exists(*session.db, zorv_id))) return fail(kZorvNotFound);
    const json record = TRY(load_zorv_record(session, zorv_id));
    const std::string category = text_of(record, "nft_category_id"), owner = text_of(record, "recipient_address");
    json reply = {{"success", true},
                  {"authenticated", false},
                  {"zorv_id", zorv_id},
                  {"public_key", text_of(record, "public_key")},
                  {"category_id", category.empty() ? json(nullptr) : json(category)},
                  {"nft_verified", false}};
    if (category.empty() || owner.empty()) {
        reply["error"] = "This Zorv was not minted as an NFT";
        return reply;
    }
    auto held = [&]() -> Result<bool> {
        auto client = TRY(open_network());
        return holds_nft(client, owner, category);
    }();
    if (!held) return json{{"success", false}, {"zorv_id", zorv_id}, {"error", held.error()}};
    if (!held.value()) {
        reply["error"] = "The Zorv's NFT is not held at its owner address";
        return reply;
    }
    // 256 random bits; only the hash is stored.
    const std::string token = random_hex(32);
    const std::int64_t expires = now_unix() + kAuthTokenSeconds;
    auto insert = TRY(
        session.db->prepare("INSERT INTO nft_auth_tokens (token_hash, zorv_id, expires_unix) VALUES (?, ?, ?)"));
    insert.bind(1, sha256_hex(token)).bind(2, zorv_id).bind(3, expires);
    TRY(insert.run());
    auto purge = TRY(session.db->prepare("DELETE FROM nft_auth_tokens WHERE expires_unix < ?"));
    purge.bind(1, now_unix());
    TRY(purge.run());
    reply["authenticated"] = true;
    reply["nft_verified"] = true;
    reply["token"] = token;
    reply["token_expires_at"] = expires;
    return reply;
}

// Answers for a Zorv id alone: the records it reads hold no secrets.
Result<json> get_auth_status(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    const std::string zorv_id = args.positional(0);
    TRY(check_identifier(zorv_id, "zorv_id"));
    for (const std::string& user_id : list_user_ids(context.settings)) {
        auto db = open_account_database(context.settings, user_id);
        if (!db) continue;
        auto select = db.value()->prepare("SELECT record FROM zorvs WHERE zorv_id = ? AND state = 'active'");
        if (!select) continue;
        select.value().bind(1, zorv_id);
        auto row = select.value().step();
        if (!row || !row.value()) continue;
        const auto record = parse_json_text(select.value().text(0));
        if (!record || !record->is_object()) continue;
        const std::string category = text_of(*record, "nft_category_id"), owner = text_of(*record, "recipient_address");
        json reply = {{"success", true},
                      {"zorv_id", zorv_id},
                      {"registered", !category.empty()},
                      {"category_id", category.empty() ? json(nullptr) : json(category)}};
        if (category.empty() || owner.empty()) {
            reply["has_nft"] = false;
            reply["can_authenticate"] = false;
            return reply;
        }
        auto held = [&]() -> Result<bool> {
            auto client = TRY(open_network());
            return holds_nft(client, owner, category);
        }();
        if (!held) {
            reply["success"] = false;
            reply["error"] = held.error();
            return reply;
        }
        reply["has_nft"] = held.value();
        reply["can_authenticate"] = held.value();
        return reply;
    }
    return json{{"success", true},           {"zorv_id", zorv_id}, {"registered", false},
                {"can_authenticate", false}, {"has_nft", false},   {"error", "This Zorv is not registered"}};
}

// Every Zorv token at an address: the NFTs whose moving transaction names the
// Zorv's handed-over data, and those of this account's own Zorvs. A token
// whose data cannot be found from here is left out.
Result<json> scan_wallet(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    const std::string user_id = args.positional(0);
    TRY(check_identifier(user_id, "user_id"));
    const std::string address = args.flag_or("--wallet-address", "");
    const auto failed = [](const std::string& error) {
        return json{{"success", false}, {"zorvs", json::array()}, {"error", error}};
    };
    auto hash = p2pkh_hash_of(address);
    if (!hash) return failed(hash.error());
    auto client = open_network();
    if (!client) return failed(client.error());
    const Bytes locking = chain::locking_bytecode_of({"", 0, hash.value()}).value();
    auto coins = client.value().list_unspent(chain::electrum_scripthash(locking));
    if (!coins) return failed(coins.error());

    // This account's own Zorvs by category; a sign-in scan has no account yet.
    struct Known {
        std::string zorv_id;
        json record;
        std::int64_t blocks = 0;
    };
    std::map<std::string, Known> known;
    if (auto db = open_account_database(context.settings, user_id)) {
        auto select = TRY(db.value()->prepare("SELECT zorv_id, record FROM zorvs WHERE state = 'active'"));
        while (TRY(select.step())) {
            auto record = parse_json_text(select.text(1));
            if (!record || !record->is_object()) continue;
            const std::string category = text_of(*record, "nft_category_id");
            if (category.empty()) continue;
            known[category] = {select.text(0), std::move(*record), TRY(block_count(*db.value(), select.text(0)))};
        }
    }
    json found = json::array();
    std::set<std::string> listed;
    // A token whose transaction could not be read is left out; one left out
    // because the request's time ran out makes the scan fail instead.
    const auto scanned = [&](std::size_t count) {
        return check_deadline("The wallet scan", std::to_string(count) + " of " + std::to_string(coins.value().size()) +
                                                     " coins of the address had been looked at");
    };
    std::size_t looked_at = 0;
    for (const chain::UnspentOutput& coin : coins.value()) {
        if (auto within = scanned(looked_at++); !within) return failed(within.error());
        if (!coin.has_token || !coin.nft_commitment || !listed.insert(coin.token_category).second) continue;
        std::optional<HandoverPointer> pointer;
        if (auto raw = client.value().call("blockchain.transaction.get", json::array({coin.txid}));
            raw && raw.value().is_string()) {
            auto bytes = chain::bytes_from_hex(raw.value().get<std::string>());
            auto tx = bytes ? chain::deserialize(*bytes) : Result<chain::Transaction>(fail("no transaction"));
            if (tx) pointer = pointer_of(tx.value(), coin.token_category);
        }
        auto here = known.find(coin.token_category);
        if (here != known.end()) {
            const json& record = here->second.record;
            found.push_back({{"zorv_id", here->second.zorv_id},
                             {"zorv_name", text_of(record, "name")},
                             {"category_id", coin.token_category},
                             {"ipfs_cid", pointer ? pointer->cid : text_of(record, "avatar_ipfs_cid")},
                             {"chain_length", here->second.blocks},
                             {"sync_timestamp", record.value("birth_timestamp", std::int64_t{0})},
                             {"already_imported", true}});
        } else if (pointer) {
            found.push_back({{"zorv_id", pointer->zorv_id},
                             {"zorv_name", pointer->zorv_name},
                             {"category_id", coin.token_category},
                             {"ipfs_cid", pointer->cid},
                             {"chain_length", pointer->chain_length},
                             {"sync_timestamp", 0},
                             {"already_imported", false}});
        }
    }
    if (auto within = scanned(looked_at); !within) return failed(within.error());
    return json{{"success", true}, {"zorvs", found}};
}

// A public key is learnt from a transaction that spent from the address (its
// unlocking bytecode shows the key), or from this account's own records.
Result<json> resolve_public_key(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    const std::string user_id = args.positional(0);
    TRY(check_identifier(user_id, "user_id"));
    const std::string address = args.flag_or("--address", "");
    auto hash = p2pkh_hash_of(address);
    if (!hash) return json{{"success", false}, {"public_key", nullptr}, {"found", false}, {"error", hash.error()}};
    const auto matches = [&](const Bytes& key) { return key.size() == 33 && chain::hash160(key) == hash.value(); };

    if (auto db = open_account_database(context.settings, user_id)) {
        auto select = TRY(db.value()->prepare("SELECT record FROM zorvs WHERE state = 'active'"));
        while (TRY(select.step())) {
            const auto record = parse_json_text(select.text(0));
            if (!record || !record->is_object()) continue;
            auto key = chain::bytes_from_hex(text_of(*record, "wallet_owner_pubkey"));
            if (key && matches(*key))
                return json{{"success", true}, {"public_key", chain::hex_of(*key)}, {"found", true}};
        }
    }
    auto looked_up = [&]() -> Result<std::optional<std::string>> {
        auto client = TRY(open_network());
        const Bytes locking = chain::locking_bytecode_of({"", 0, hash.value()}).value();
        const json history = TRY(
            client.call("blockchain.scripthash.get_history", json::array({chain::electrum_scripthash(locking)})));
        if (!history.is_array()) return fail("The network sent a malformed history");
        std::size_t read = 0;
        for (const auto& item : history) {
            if (!item.is_object() || !item.contains("tx_hash") || !item["tx_hash"].is_string()) continue;
            const auto progress = [&] {
                return check_deadline("The key lookup", std::to_string(read) + " of the address's " +
                                                            std::to_string(history.size()) +
                                                            " transactions had been read");
            };
            TRY(progress());
            auto fetched = client.call("blockchain.transaction.get", json::array({item["tx_hash"]}));
            if (!fetched) {
                TRY(progress());
                return fetched.release_error();
            }
            ++read;
            const json raw = std::move(fetched).value();
            auto bytes = raw.is_string() ? chain::bytes_from_hex(raw.get<std::string>()) : std::nullopt;
            if (!bytes) continue;
            auto tx = chain::deserialize(*bytes);
            if (!tx) continue;
            for (const auto& input : tx.value().inputs) {
                // <signature> <33-byte key>: the key is the last 33 bytes after a push of 33.
                const Bytes& script = input.unlocking_bytecode;
                if (script.size() < 35 || script[script.size() - 34] != 33) continue;
                const Bytes key(script.end() - 33, script.end());
                if (matches(key) && chain::is_valid_public_key(key))
                    return std::optional<std::string>(chain::hex_of(key));
            }
        }
        return std::optional<std::string>();
    }();
    if (!looked_up)
        return json{{"success", false}, {"public_key", nullptr}, {"found", false}, {"error", looked_up.error()}};
    if (!looked_up.value()) return json{{"success", true}, {"public_key", nullptr}, {"found", false}};
    return json{{"success", true}, {"public_key", *looked_up.value()}, {"found", true}};
}

// ---- import by token ---------------------------------------------------------------

constexpr std::size_t kImportLimit = 512ull * 1024 * 1024;
// A sign-in import names no account: the Zorv's locator says which one it is.
constexpr const char* kRestoreUser = "_restore";
constexpr const char* kImportDamaged = "The Zorv's data is damaged";

// The account's record of a payload's Zorv, as the payload carries it.
std::optional<json> payload_record(const json& payload) {
    auto tables = payload.find("tables");
    if (tables == payload.end() || !tables->is_object() || !tables->contains("zorvs")) return std::nullopt;
    auto record = parse_json_text(archived_record((*tables)["zorvs"]));
    if (!record || !record->is_object()) return std::nullopt;
    return record;
}

struct PayloadWipe {
    json& payload;
    ~PayloadWipe() { wipe_payload(payload); }
};

struct Found {
    json payload;
    std::string holder_address;  // set for a hand-over: where the token now is
};

// A transaction by id, refused unless it is the one asked for.
Result<chain::Transaction> transaction_of(chain::ElectrumClient& client, const std::string& txid) {
    const json raw = TRY(client.call("blockchain.transaction.get", json::array({txid})));
    auto bytes = raw.is_string() ? chain::bytes_from_hex(raw.get<std::string>()) : std::nullopt;
    auto tx = bytes ? chain::deserialize(*bytes) : Result<chain::Transaction>(fail("no transaction"));
    if (!tx || chain::transaction_id(tx.value()) != txid)
        return fail("The network sent no usable transaction for " + txid);
    return tx;
}

// The genesis of `category` spends output 0 of the transaction of that id.
bool is_mint_of(const chain::Transaction& tx, const std::string& category) {
    return std::any_of(tx.inputs.begin(), tx.inputs.end(), [&](const chain::Input& input) {
        return input.outpoint_index == 0 && chain::hex_of(input.outpoint_txid) == category;
    });
}

// A hand-over to the holder of `key`: the token at the key's address, the
// transaction that put it there, the file its data output names.
Result<std::optional<Found>> handed_over(const Context& context, const chain::PrivateKey& key, const Bytes& pubkey,
                                         const std::string& category) {
    auto client = TRY(open_network());
    const Bytes hash = chain::hash160(pubkey);
    const Bytes locking = chain::locking_bytecode_of({"", 0, hash}).value();
    const auto coins = TRY(client.list_unspent(chain::electrum_scripthash(locking)));
    const auto coin = std::find_if(coins.begin(), coins.end(), [&](const chain::UnspentOutput& c) {
        return c.has_token && c.nft_commitment && c.token_category == category;
    });
    if (coin == coins.end()) return fail("The address of this wallet key holds no Zorv token of category " + category);
    const chain::Transaction tx = TRY(transaction_of(client, coin->txid));
    // A token that came straight from its mint names no hand-over (its mint may name a locator).
    const auto pointer = is_mint_of(tx, category) ? std::nullopt : pointer_of(tx, category);
    if (!pointer) return std::optional<Found>();
    const std::string file = TRY(pinata::fetch(context.settings, pointer->cid, kImportLimit));
    if (!is_handover(file)) return fail("The data named by the token's transfer is not a handed-over Zorv");
    const SecretString plain = TRY(open_with_key(file, key));
    auto parsed = parse_json_text(plain.reveal());
    if (!parsed || !parsed->is_object()) return fail(kImportDamaged);
    Found found{std::move(*parsed), chain::encode_cashaddr("bitcoincash", 2, hash)};
    if (found.payload.value("format", "") != kHandoverFormat || found.payload.value("category_id", "") != category) {
        wipe_payload(found.payload);
        return fail(kImportDamaged);
    }
    // The holder's address under the network the token lives on.
    const std::string to = found.payload.value("to_address", "");
    if (auto decoded = chain::decode_cashaddr(to); decoded && decoded.value().hash == hash) {
        found.holder_address = chain::encode_cashaddr(decoded.value().prefix, 2, hash);
    }
    return std::optional<Found>(std::move(found));
}

// The one-Zorv IPFS backups pinned with this Pinata key, newest first, opened
// with the master password: the first whose Zorv carries this token.
Result<std::optional<Found>> own_backup(const Context& context, const SecretString& token, const SecretString& password,
                                        const std::string& category) {
    std::vector<pinata::Pin> pins = TRY(pinata::list_pins(context.settings, token));
    std::stable_sort(pins.begin(), pins.end(),
                     [](const pinata::Pin& a, const pinata::Pin& b) { return a.date > b.date; });
    std::size_t read = 0;
    // A backup that cannot be fetched or opened is passed over; one passed over
    // because the request's time ran out makes the search fail instead.
    const auto within_time = [&] {
        return check_deadline("The search of the pinned backups",
                              std::to_string(read) + " of " + std::to_string(pins.size()) + " pins had been read");
    };
    for (const pinata::Pin& pin : pins) {
        TRY(within_time());
        ++read;
        if (pin.kind != pinata::kZorvKind) continue;
        auto file = pinata::fetch(context.settings, pin.cid, kImportLimit);
        if (!file || !is_zorv_backup(file.value())) continue;
        // Backups made with a wallet signature, or by another account, do not open here.
        auto opened = open_zorv_backup(file.value(), password, nullptr);
        if (!opened) continue;
        const auto record = payload_record(opened.value());
        if (record && text_of(*record, "nft_category_id") == category) {
            return std::optional<Found>(Found{std::move(opened).value(), ""});
        }
        wipe_payload(opened.value());
    }
    TRY(within_time());
    return std::optional<Found>();
}

// The locator the mint of `category` named: the category is the id of the
// transaction whose output 0 the mint spent, so the mint is in the history of
// that output's address.
Result<std::optional<HandoverPointer>> mint_pointer_of(chain::ElectrumClient& client, const std::string& category) {
    constexpr std::size_t kHistoryLimit = 256;
    const chain::Transaction parent = TRY(transaction_of(client, category));
    if (parent.outputs.empty()) return std::optional<HandoverPointer>();
    const json history = TRY(
        client.call("blockchain.scripthash.get_history",
                    json::array({chain::electrum_scripthash(parent.outputs[0].locking_bytecode)})));
    if (!history.is_array()) return fail("The network sent a malformed history");
    std::size_t examined = 0;
    for (const auto& item : history) {
        if (!item.is_object() || !item.contains("tx_hash") || !item["tx_hash"].is_string()) continue;
        const std::string txid = item["tx_hash"].get<std::string>();
        if (txid == category) continue;
        if (++examined > kHistoryLimit) break;
        const auto progress = [&] {
            return check_deadline("Finding the token's mint", std::to_string(examined - 1) + " of the " +
                                                                  std::to_string(history.size()) +
                                                                  " transactions that may be it had been read");
        };
        TRY(progress());
        auto read = transaction_of(client, txid);
        if (!read) {
            TRY(progress());
            return read.release_error();
        }
        const chain::Transaction tx = std::move(read).value();
        if (is_mint_of(tx, category)) return pointer_of(tx, category);
    }
    return std::optional<HandoverPointer>();
}

Result<std::optional<std::string>> zorv_of_category(const Session& session, const std::string& category) {
    auto select = TRY(session.db->prepare("SELECT zorv_id, record FROM zorvs WHERE state = 'active'"));
    while (TRY(select.step())) {
        const auto record = parse_json_text(select.text(1));
        if (record && record->is_object() && text_of(*record, "nft_category_id") == category) {
            return std::optional<std::string>(select.text(0));
        }
    }
    return std::optional<std::string>();
}

json imported_reply(const Session& session, const std::string& zorv_id) {
    auto record = load_zorv_record(session, zorv_id);
    return json{{"success", true},
                {"zorv_id", zorv_id},
                {"zorv_name", record ? text_of(record.value(), "name") : std::string()},
                {"zorv_dir", zorv_directory(session, zorv_id).string()},
                {"error", nullptr}};
}

// Places the found Zorv; a hand-over's record names its new holder.
Result<json> place_found(const Session& session, Found& found, const std::string& category) {
    json& payload = found.payload;
    if (!payload.contains("zorv_id") || !payload["zorv_id"].is_string() || !payload.contains("tables") ||
        !payload["tables"].is_object()) {
        return fail(kImportDamaged);
    }
    const std::string zorv_id = payload["zorv_id"].get<std::string>();
    TRY(check_identifier(zorv_id, "zorv_id"));
    auto record = payload_record(payload);
    if (!record || text_of(*record, "nft_category_id") != category) return fail(kImportDamaged);

    Database& db = *session.db;
    Transaction transaction(db);
    TRY(transaction.begin());
    TRY(confirm_session_key(session));
    {
        auto existing = TRY(db.prepare("SELECT 1 FROM zorvs WHERE zorv_id = ?"));
        existing.bind(1, zorv_id);
        if (TRY(existing.step())) return fail("This account already holds the Zorv " + zorv_id);
    }
    TRY(place_zorv(session, payload["tables"], payload.contains("files") ? payload["files"] : json::array(), zorv_id));
    if (!found.holder_address.empty()) {
        (*record)["recipient_address"] = found.holder_address;
        auto update = TRY(db.prepare("UPDATE zorvs SET record = ? WHERE zorv_id = ?"));
        update.bind(1, to_line(*record)).bind(2, zorv_id);
        if (auto status = update.run(); !status) {
            (void)remove_directory_tree(zorv_directory(session, zorv_id));
            return status.release_error();
        }
    }
    if (auto committed = transaction.commit(); !committed) {
        (void)remove_directory_tree(zorv_directory(session, zorv_id));
        return committed.release_error();
    }
    return imported_reply(session, zorv_id);
}

// At sign-in there is no account yet: the token's mint names the locator, the
// locator the account and the Pinata pins that hold the Zorv's backups.
// The locator and the Zorv's backups open with the password the account had
// at the mint (`original`); the account made here takes the new one.
Result<json> import_at_sign_in(const Context& context, const std::string& category, const SecretString& original,
                               const SecretString& password) {
    auto client = TRY(open_network());
    const auto pointer = TRY(mint_pointer_of(client, category));
    if (!pointer) {
        return fail(
            "This Zorv's token names no backup of it (it was minted without a Pinata key): restore its "
            "account from a backup instead");
    }
    const std::string file = TRY(pinata::fetch(context.settings, pointer->cid, kImportLimit));
    const ZorvLocator locator = TRY(open_zorv_locator(file, original));
    std::optional<Found> found = TRY(own_backup(context, locator.pinata_token, original, category));
    if (!found) return fail("No IPFS backup of this Zorv was found: back it up to IPFS on the computer that holds it");
    const PayloadWipe wipe{found->payload};
    Session session = TRY(open_restore_account(context.settings, locator.user_id, password));
    // The sign-in form is filled with the account the Zorv went to.
    json reply;
    if (auto held = TRY(zorv_of_category(session, category))) {
        reply = imported_reply(session, *held);
    } else {
        reply = TRY(place_found(session, *found, category));
    }
    reply["user_id"] = session.user_id;
    return reply;
}

// The Zorv of a token: handed over to the holder of the wallet key given, or
// one of this account's own IPFS backups. A hand-over opens only with the
// recipient's key, which the caller must then supply.
Result<json> import_by_category(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    TRY(check_identifier(args.positional(0), "user_id"));
    const std::string category = lower_text(args.flag_or("--category-id", ""));
    if (category.size() != 64 || !chain::bytes_from_hex(category)) {
        return fail("The token category id must be 64 hex digits");
    }
    const SecretString* password = request.secret("password");
    if (args.positional(0) == kRestoreUser) {
        if (password == nullptr || password->empty()) return fail("A master password is required");
        const SecretString* original = request.secret("import_password");
        return import_at_sign_in(context, category, original != nullptr && !original->empty() ? *original : *password,
                                 *password);
    }
    Session session = TRY(unlock_account(context.settings, args.positional(0), password));
    // A resent import finds the Zorv the first one placed.
    if (auto held = TRY(zorv_of_category(session, category))) return imported_reply(session, *held);
    std::optional<Found> found;
    const SecretString* wif_text = request.secret("wallet_wif");
    if (wif_text != nullptr && !wif_text->empty()) {
        const chain::WifKey wif = TRY(chain::decode_wif(wif_text->reveal()));
        found = TRY(handed_over(context, wif.key, chain::wif_public_key(wif), category));
    }
    // Without a Pinata key there are no backups to look through.
    if (auto token = pinata_token(session); !found && token)
        found = TRY(own_backup(context, token.value(), *password, category));
    if (!found) {
        return fail(
            wif_text != nullptr && !wif_text->empty()
                ? "No data for this Zorv token was found: its transfer names none, and no backup of this account holds it"
                : "No backup of this account holds this Zorv. A Zorv transferred to you is sealed to your "
                  "wallet's key: import it with the wallet key (WIF) of the address that holds its token");
    }
    const PayloadWipe wipe{found->payload};
    return place_found(session, *found, category);
}

Result<json> import_from_wallet(const Context& context, const Request& request) {
    auto reply = import_by_category(context, request);
    if (reply) return reply;
    return json{{"success", false},    {"zorv_id", nullptr}, {"zorv_name", nullptr},
                {"zorv_dir", nullptr}, {"user_id", nullptr}, {"error", reply.error()}};
}

}  // namespace

namespace {

// With a Pinata key, a minted Zorv's token names a locator of its backups. A
// failed pin lets the mint go ahead without one, and says what that costs.
Result<std::optional<MintPointer>> mint_pointer(const Context& context, const Session& session,
                                                const SecretString& password, const std::string& zorv_id,
                                                const std::string& name) {
    auto token = pinata_token(session);
    if (!token) return std::optional<MintPointer>();
    auto cid = pin_zorv_locator(context.settings, token.value(), session.user_id, zorv_id, password);
    if (!cid) {
        return fail("This Zorv is minted without a locator of its backups (" + cid.error() +
                    "), so a wallet import on another computer cannot find them: restore it there from an "
                    "account backup instead.");
    }
    auto bytecode = pointer_locking_bytecode({cid.value(), zorv_id, 0, name});
    if (!bytecode) {
        // Best effort: a locator left behind names only this Zorv, sealed.
        (void)pinata::unpin(context.settings, token.value(), cid.value());
        return bytecode.release_error();
    }
    return std::optional<MintPointer>(MintPointer{std::move(bytecode).value(), cid.value()});
}

Status release_mint_pointer(const Context& context, const Session& session, const std::string& cid) {
    auto token = pinata_token(session);
    // The key the locator was pinned with is gone: nothing can take it back.
    if (!token) return fail("No Pinata API key");
    return pinata::unpin(context.settings, token.value(), cid);
}

}  // namespace

void register_token_commands_of_wallet(CommandRegistry& registry) {
    static std::once_flag hooked;
    std::call_once(hooked, [] { set_mint_pointer_hooks(mint_pointer, release_mint_pointer); });
    registry.add("authenticate-nft", authenticate_nft);
    registry.add("get-auth-status", get_auth_status);
    registry.add("scan-wallet", scan_wallet);
    registry.add("resolve-public-key", resolve_public_key);
    registry.add("import-from-wallet", import_from_wallet);
    register_transfer_commands_of_wallet(registry);
}

}  // namespace zorvs::backend::wallet
