// Owner keys (a WIF key or a seed phrase, checked against the owner address
// and sealed; the phrase itself is never kept) and the auto-send whitelists.
#include <algorithm>

#include "agents/zorv_store.hpp"
#include "chain/hd.hpp"
#include "core/args.hpp"
#include "core/output.hpp"
#include "core/text.hpp"
#include "storage/files.hpp"
#include "storage/json_text.hpp"
#include "wallet/commands.hpp"
#include "wallet/store.hpp"

namespace zorvs::backend::wallet {

namespace {

// What the owner key commands start from: an unlocked account and the trimmed, non-empty address
// they act on.
struct Keyed {
    Session session;
    std::string address;
};

// The id and the address are checked before the account is unlocked, so a malformed call ends
// without opening it. Failures here travel as errors through TRY, unlike those the commands report
// with refusal.
Result<Keyed> open_for_address(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    TRY(check_identifier(args.positional(0), "user_id"));
    std::string address = trimmed(args.flag_or("--nft-address", ""));
    if (address.empty()) return fail("Owner address is required");
    Session session = TRY(unlock_account(context.settings, args.positional(0), request.secret("password")));
    return Keyed{std::move(session), address};
}

// A refusal is a normal reply with success set to false, so the command itself returns a value and
// not an error.
json refusal(const std::string& error) { return {{"success", false}, {"error", error}}; }

// Decodes the key and leaves the check against the address to store_owner_key, so a valid key of
// another address is refused there and nothing is written.
Result<json> save_owner_key(const Context& context, const Request& request) {
    Keyed keyed = TRY(open_for_address(context, request));
    const SecretString* wif_text = request.secret("owner_wif");
    if (!wif_text || wif_text->empty()) return refusal("Owner key is required");
    // Keys pasted with surrounding spaces still decode; the text itself is never echoed.
    std::string key_text = trimmed(wif_text->reveal());
    auto wif = chain::decode_wif(key_text);
    // Wiped before the result is looked at, so the plain copy goes on the failing path too.
    wipe_memory(key_text.data(), key_text.size());
    if (!wif) return refusal(wif.error());
    if (auto stored = store_owner_key(keyed.session, keyed.address, wif.value()); !stored)
        return refusal(stored.error());
    return json{{"success", true}, {"nft_address", keyed.address}};
}

// Derives a single key from the phrase, the one at the path named in the error below. A phrase
// whose matching address sits at a later index is therefore refused.
Result<json> import_seed_phrase(const Context& context, const Request& request) {
    Keyed keyed = TRY(open_for_address(context, request));
    const SecretString* phrase = request.secret("seed_phrase");
    if (!phrase || phrase->empty()) return refusal("Seed phrase is required");
    auto key = chain::key_from_mnemonic(phrase->reveal());
    if (!key) return refusal(key.error());
    // Wrapped as a WIF key so that both ways of importing go through the same address check and
    // sealing in store_owner_key.
    chain::WifKey wif{std::move(key.value()), true, false};
    if (auto stored = store_owner_key(keyed.session, keyed.address, wif); !stored) {
        // This compares against the exact text store_owner_key fails with. If that wording
        // changes, this one must follow, or the user is told about a key and not about the
        // phrase's first address.
        return refusal(stored.error() == "This key does not belong to the address " + keyed.address
                           ? "The seed phrase's first address (m/44'/145'/0'/0/0) is not " + keyed.address
                           : stored.error());
    }
    return json{{"success", true}, {"nft_address", keyed.address}};
}

Result<json> delete_owner_key(const Context& context, const Request& request) {
    Keyed keyed = TRY(open_for_address(context, request));
    // The address is matched as stored text, so another spelling of the same address deletes
    // nothing. That still succeeds, with deleted set to false.
    auto remove = TRY(keyed.session.db->prepare("DELETE FROM owner_keys WHERE address = ?"));
    remove.bind(1, keyed.address);
    TRY(remove.run());
    return json{{"success", true}, {"deleted", keyed.session.db->changes() > 0}};
}

// Sets the whole list at once: entries not named again are gone, and an empty array clears it. The
// format is checked before unlocking; the network check has to wait, since the prefix comes from
// the stored wallet.
Result<json> update_whitelist(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    TRY(check_identifier(args.positional(0), "user_id"));
    const std::string zorv_id = args.flag_or("--zorv-id", "");
    TRY(check_identifier(zorv_id, "zorv_id"));
    const std::string text = args.flag_or("--whitelist", "");
    const std::optional<json> parsed = parse_json_text(text);
    if (!parsed || !parsed->is_array()) return fail("Whitelist must be a JSON array of addresses");
    json list = json::array();
    for (const json& entry : *parsed) {
        if (!entry.is_string()) return fail("Whitelist must be a JSON array of addresses");
        const std::string address = entry.get<std::string>();
        if (!chain::decode_cashaddr(address)) return fail("Whitelist entry is not a Bitcoin Cash address: " + address);
        list.push_back(address);
    }
    Session session = TRY(unlock_account(context.settings, args.positional(0), request.secret("password")));
    if (!TRY(zorv_exists(*session.db, zorv_id))) return fail(kZorvNotFound);
    // An entry is paid without asking: it must be an address of the wallet's own network.
    if (auto wallet = TRY(load_wallet(session, zorv_id))) {
        // The first entry of another network ends the command before anything is written. A Zorv
        // without a wallet has no network to compare with, so this step is skipped for it.
        for (const json& entry : list) TRY(destination_locking(entry.get<std::string>(), wallet->prefix));
    }
    auto upsert = TRY(
        session.db->prepare("INSERT OR REPLACE INTO wallet_whitelists (zorv_id, addresses) VALUES (?, ?)"));
    upsert.bind(1, zorv_id).bind(2, to_line(list));
    TRY(upsert.run());
    return json{{"success", true}, {"zorv_id", zorv_id}, {"whitelist", list}};
}

// Reports which addresses have a key, never the sealed keys themselves, and the whitelists of
// active Zorvs only.
Result<json> get_wallet_security(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    TRY(check_identifier(args.positional(0), "user_id"));
    Session session = TRY(unlock_account(context.settings, args.positional(0), request.secret("password")));
    Database& db = *session.db;
    json addresses = json::array();
    auto keys = TRY(db.prepare("SELECT address FROM owner_keys ORDER BY address"));
    while (TRY(keys.step())) addresses.push_back(keys.text(0));
    json whitelists = json::object();
    auto lists = TRY(
        db.prepare("SELECT w.zorv_id, w.addresses FROM wallet_whitelists w JOIN zorvs z ON z.zorv_id = w.zorv_id"
                   " WHERE z.state = 'active'"));
    while (TRY(lists.step())) {
        auto parsed = parse_json_text(lists.text(1));
        // A stored list that does not parse to an array is shown as empty, so one bad row does not
        // fail the whole reply.
        whitelists[lists.text(0)] = parsed && parsed->is_array() ? *parsed : json::array();
    }
    return json{{"success", true}, {"addresses_with_keys", addresses}, {"whitelists", whitelists}};
}

}  // namespace

// The handlers are local to this file, so these names are the way to reach them.
void register_owner_key_commands(CommandRegistry& registry) {
    registry.add("save-owner-key", save_owner_key);
    registry.add("import-seed-phrase", import_seed_phrase);
    registry.add("delete-owner-key", delete_owner_key);
    registry.add("update-whitelist", update_whitelist);
    registry.add("get-wallet-security", get_wallet_security);
}

}  // namespace zorvs::backend::wallet
