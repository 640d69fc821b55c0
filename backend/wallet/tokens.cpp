// The Zorvs' NFTs: authentication by the token at the owner's address,
// scanning an address for Zorv tokens, a public key behind an address, and
// import by token category.
#include <algorithm>

#include "accounts/account_store.hpp"
#include "agents/zorv_store.hpp"
#include "chain/keys.hpp"
#include "core/args.hpp"
#include "core/output.hpp"
#include "storage/clock.hpp"
#include "storage/crypto.hpp"
#include "storage/files.hpp"
#include "storage/json_text.hpp"
#include "wallet/commands.hpp"
#include "wallet/store.hpp"

namespace zorvs::backend::wallet {

namespace {

constexpr std::int64_t kAuthTokenSeconds = 3600;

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
    json reply = {{"success", true}, {"authenticated", false}, {"zorv_id", zorv_id},
                  {"public_key", text_of(record, "public_key")}, {"category_id", category.empty() ? json(nullptr) : json(category)},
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
    auto insert = TRY(session.db->prepare(
        "INSERT INTO nft_auth_tokens (token_hash, zorv_id, expires_unix) VALUES (?, ?, ?)"));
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
        json reply = {{"success", true}, {"zorv_id", zorv_id}, {"registered", !category.empty()},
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
    return json{{"success", true}, {"zorv_id", zorv_id}, {"registered", false}, {"can_authenticate", false},
                {"has_nft", false}, {"error", "This Zorv is not registered"}};
}

// The Zorv tokens at an address that this account knows; a token of another
// account cannot be described without its data, which lives elsewhere.
Result<json> scan_wallet(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    const std::string user_id = args.positional(0);
    TRY(check_identifier(user_id, "user_id"));
    const std::string address = args.flag_or("--wallet-address", "");
    auto hash = p2pkh_hash_of(address);
    if (!hash) return json{{"success", false}, {"zorvs", json::array()}, {"error", hash.error()}};
    auto coins = [&]() -> Result<std::vector<chain::UnspentOutput>> {
        auto client = TRY(open_network());
        const Bytes locking = chain::locking_bytecode_of({"", 0, hash.value()}).value();
        return client.list_unspent(chain::electrum_scripthash(locking));
    }();
    if (!coins) return json{{"success", false}, {"zorvs", json::array()}, {"error", coins.error()}};
    json found = json::array();
    auto db = open_account_database(context.settings, user_id);
    if (!db) return json{{"success", true}, {"zorvs", found}};
    auto select = TRY(db.value()->prepare("SELECT zorv_id, record FROM zorvs WHERE state = 'active'"));
    while (TRY(select.step())) {
        const auto record = parse_json_text(select.text(1));
        if (!record || !record->is_object()) continue;
        const std::string category = text_of(*record, "nft_category_id");
        if (category.empty()) continue;
        const bool held = std::any_of(coins.value().begin(), coins.value().end(), [&](const auto& coin) {
            return coin.token_category == category && coin.nft_commitment.has_value();
        });
        if (!held) continue;
        auto count = TRY(db.value()->prepare("SELECT COUNT(*) FROM memory_blocks WHERE zorv_id = ?"));
        count.bind(1, select.text(0));
        const std::int64_t blocks = TRY(count.step()) ? count.integer(0) : 0;
        found.push_back({{"zorv_id", select.text(0)},
                         {"zorv_name", text_of(*record, "name")},
                         {"category_id", category},
                         {"ipfs_cid", text_of(*record, "avatar_ipfs_cid")},
                         {"chain_length", blocks},
                         {"sync_timestamp", record->value("birth_timestamp", std::int64_t{0})},
                         {"already_imported", true}});
    }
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
            if (key && matches(*key)) return json{{"success", true}, {"public_key", chain::hex_of(*key)}, {"found", true}};
        }
    }
    auto looked_up = [&]() -> Result<std::optional<std::string>> {
        auto client = TRY(open_network());
        const Bytes locking = chain::locking_bytecode_of({"", 0, hash.value()}).value();
        const json history = TRY(client.call("blockchain.scripthash.get_history",
                                             json::array({chain::electrum_scripthash(locking)})));
        if (!history.is_array()) return fail("The network sent a malformed history");
        for (const auto& item : history) {
            if (!item.is_object() || !item.contains("tx_hash") || !item["tx_hash"].is_string()) continue;
            const json raw = TRY(client.call("blockchain.transaction.get", json::array({item["tx_hash"]})));
            auto bytes = raw.is_string() ? chain::bytes_from_hex(raw.get<std::string>()) : std::nullopt;
            if (!bytes) continue;
            auto tx = chain::deserialize(*bytes);
            if (!tx) continue;
            for (const auto& input : tx.value().inputs) {
                // <signature> <33-byte key>: the key is the last 33 bytes after a push of 33.
                const Bytes& script = input.unlocking_bytecode;
                if (script.size() < 35 || script[script.size() - 34] != 33) continue;
                const Bytes key(script.end() - 33, script.end());
                if (matches(key) && chain::is_valid_public_key(key)) return std::optional<std::string>(chain::hex_of(key));
            }
        }
        return std::optional<std::string>();
    }();
    if (!looked_up) return json{{"success", false}, {"public_key", nullptr}, {"found", false}, {"error", looked_up.error()}};
    if (!looked_up.value()) return json{{"success", true}, {"public_key", nullptr}, {"found", false}};
    return json{{"success", true}, {"public_key", *looked_up.value()}, {"found", true}};
}

// A Zorv's data comes from its backup on IPFS; a category already here is
// answered as such.
Result<json> import_from_wallet(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    TRY(check_identifier(args.positional(0), "user_id"));
    const std::string category = args.flag_or("--category-id", "");
    Session session = TRY(unlock_account(context.settings, args.positional(0), request.secret("password")));
    auto select = TRY(session.db->prepare("SELECT zorv_id, record FROM zorvs WHERE state = 'active'"));
    while (TRY(select.step())) {
        const auto record = parse_json_text(select.text(1));
        if (record && record->is_object() && text_of(*record, "nft_category_id") == category && !category.empty()) {
            return json{{"success", false}, {"zorv_id", select.text(0)}, {"zorv_name", text_of(*record, "name")},
                        {"error", "This Zorv is already in your account"}};
        }
    }
    return json{{"success", false},
                {"error", "Importing a Zorv from its token needs its backup on IPFS, which is not available yet"}};
}

}  // namespace

void register_token_commands_of_wallet(CommandRegistry& registry) {
    registry.add("authenticate-nft", authenticate_nft);
    registry.add("get-auth-status", get_auth_status);
    registry.add("scan-wallet", scan_wallet);
    registry.add("resolve-public-key", resolve_public_key);
    registry.add("import-from-wallet", import_from_wallet);
}

}  // namespace zorvs::backend::wallet
