// The wallet commands: thin forwards to the backend. Amounts are whole
// satoshis; keys, seed phrases and passwords travel only as secrets.
#include <algorithm>

#include "agents/records.hpp"
#include "bridge/guards.hpp"
#include "bridge/text.hpp"
#include "wallet/entries.hpp"
#include "wallet/one_shot.hpp"
#include "wallet/records.hpp"

namespace zorvs::wallet {
namespace {

using lib::Forward;
using shell::ArgKind;
using Request = Forward::Request;

// user id, "--zorv-id", Zorv id, ...: the user id is checked by the builder,
// the Zorv id right after it, before anything is sent.
Forward with_zorv(const char* backend_command) {
    // Fixes the argument layout the handlers rely on: index 0 is the user id, 1 is "--zorv-id", 2
    // is the Zorv id. Steps chained after this call add from index 3 on. Putting an argument in
    // front would make the later identifier check look at the wrong text.
    return Forward(backend_command).id("userId", "user_id").flag("zorvId", "--zorv-id");
}

// An amount goes as its own flag's value: the builder places the number, and
// the flag is put in front of it here.
constexpr std::size_t kNoAmount = 0;

// Wraps a Forward that starts with with_zorv into a handler. `amount_at` is the index of the
// amount in the built arguments, before its flag is inserted. Both are captured by value because
// the handler outlives the registration call.
lib::CommandHandler zorv_forward(const Forward& forward, std::size_t amount_at = kNoAmount) {
    return [forward, amount_at](shell::Invoke& call, const shell::AppHandlePtr& app) {
        // The inner lambda gives TRY and fail a Result to return from, while the handler itself
        // returns nothing. Each outcome therefore meets in one place, where the call is either
        // rejected or resolved.
        const auto reply = [&]() -> Result<nlohmann::json> {
            Request request = TRY(forward.build(call));
            if (auto checked = bridge::validate_identifier(request.args.at(2), "zorv_id"); !checked) {
                // The request already holds the secrets and will not be handed on, so they are
                // erased here before the error leaves.
                bridge::wipe(request.secrets);
                return fail(checked.error());
            }
            // 0 can stand for "no amount" because index 0 belongs to the user id.
            if (amount_at != kNoAmount) {
                // Inserting before the number pushes it one place back. With amount_at 5, the
                // arguments u, --zorv-id, z, --to-address, a, 1000 become u, --zorv-id, z,
                // --to-address, a, --amount-satoshis, 1000. A step added ahead of the amount
                // shifts its index, and the number given at registration must change with it.
                request.args.insert(request.args.begin() + static_cast<std::ptrdiff_t>(amount_at), "--amount-satoshis");
            }
            return lib::call_backend(std::move(request), app);
        }();
        if (!reply) return call.resolver.reject(reply.error());
        call.resolver.resolve(reply.value());
    };
}

// The whitelist is one compact JSON array of texts, sent as the page gave it.
void update_whitelist(shell::Invoke& call, const shell::AppHandlePtr& app) {
    // Built on the first call and shared by later ones; what belongs to a single call is kept in
    // the Request.
    static const Forward forward = with_zorv("update-whitelist").secret("password");
    const auto reply = [&]() -> Result<nlohmann::json> {
        // Read as any kind, so that the shape is judged here and the error can tell a wrong
        // container from a wrong element. This happens before build, so a bad list is refused
        // while there is no request with secrets to wipe.
        const nlohmann::json list = TRY(shell::read_argument(call, "whitelist", ArgKind::Any));
        // all_of holds for an empty array, so an empty whitelist is accepted and sent as [].
        const bool texts = list.is_array() &&
                           std::all_of(list.begin(), list.end(), [](const nlohmann::json& v) { return v.is_string(); });
        if (!texts) {
            const std::string problem = list.is_array() ? "invalid type: expected a sequence of strings"
                                                        : shell::describe_type_mismatch(list, "a sequence");
            return fail(shell::argument_type_error(call.command, "whitelist", problem));
        }
        Request request = TRY(forward.build(call));
        // The same check as in zorv_forward, repeated because this handler adds an argument which
        // that wrapper has no place for.
        if (auto checked = bridge::validate_identifier(request.args.at(2), "zorv_id"); !checked) {
            bridge::wipe(request.secrets);
            return fail(checked.error());
        }
        request.args.push_back("--whitelist");
        // dump without an indent gives a single line, such as ["a","b"], and the whole list
        // travels as one argument.
        request.args.push_back(list.dump());
        return lib::call_backend(std::move(request), app);
    }();
    if (!reply) return call.resolver.reject(reply.error());
    call.resolver.resolve(reply.value());
}

// One-shot commands: the output must be exactly one reply document.
template <class Record>
Result<std::string> one_shot_reply(const shell::Invoke& call, const char* backend_command, const char* address_key,
                                   const char* address_flag) {
    // Both arguments are read before the id is checked, so a missing address is reported ahead of
    // a malformed user id. The address itself is not validated in this function.
    const std::string user_id = TRY(shell::text_argument(call, "userId"));
    const std::string address = TRY(shell::text_argument(call, address_key));
    TRY(bridge::validate_identifier(user_id, "user_id"));
    // For scan_wallet the list is: scan-wallet, the user id, --wallet-address, the address.
    const std::string output = TRY(run_one_shot({backend_command, user_id, address_flag, address}));
    auto record = bridge::parse_record<Record>(output);
    if (!record) return fail("Failed to parse JSON response: " + record.error() + ". Output: " + output);
    // The answer is written anew from the parsed record instead of passing the output through, so
    // the record type decides what the page receives.
    return bridge::to_json_text(record.value());
}

// No secret is involved, so this goes without a Forward. answer_text takes the Result whole, error
// or text, and no separate reject is needed here.
void scan_wallet(shell::Invoke& call, const shell::AppHandlePtr&) {
    call.resolver.answer_text(
        one_shot_reply<ScanWalletResponse>(call, "scan-wallet", "walletAddress", "--wallet-address"));
}

void resolve_public_key(shell::Invoke& call, const shell::AppHandlePtr&) {
    call.resolver.answer_text(
        one_shot_reply<ResolvePublicKeyResponse>(call, "resolve-public-key", "address", "--address"));
}

// Reading the reply into a Zorv and writing it out again makes a malformed reply fail here, with
// the command's name in the error, before it can reach the page.
Result<std::string> finalized_zorv(const nlohmann::json& reply) {
    auto zorv = agents::read_zorv(reply);
    if (!zorv) return fail("Failed to parse finalize-zorv-mint response: " + zorv.error());
    return agents::write_zorv(zorv.value());
}

}  // namespace

// Ties the page's command names to their handlers. Commands built on with_zorv go through
// zorv_forward, which checks the Zorv id; the others are registered as a bare Forward or a
// function of their own. The order of steps in a chain is the order of the backend's arguments, so
// it is part of the contract.
void register_commands(lib::CommandRegistry& registry) {
    // Wallet information.
    registry.add("get_wallet_info", zorv_forward(with_zorv("get-wallet-info").secret("password")));
    // The two optional flags follow the Zorv id, so their absence does not move it from index 2.
    registry.add("get_wallet_transactions",
                 zorv_forward(with_zorv("get-wallet-transactions")
                                  .optional_integer_flag("limit", "--limit", ArgKind::UnsignedInteger32)
                                  .optional_integer_flag("offset", "--offset", ArgKind::UnsignedInteger32)
                                  .secret("password")));
    // Takes no Zorv id, so it must not be wrapped in zorv_forward: with the user id as sole
    // argument, at(2) would throw.
    registry.add("get_wallet_security", Forward("get-wallet-security").id("userId", "user_id").secret("password"));

    // Proposals and their approval.
    registry.add("propose_wallet_transaction", zorv_forward(with_zorv("propose-wallet-tx")
                                                                .flag("toAddress", "--to-address")
                                                                .integer("amount", ArgKind::UnsignedInteger64)
                                                                .flag("memo", "--memo")
                                                                .secret("password"),
                                                            5));
    // The owner key comes with the call here, as a secret beside the password; the stored-key
    // variant below asks for the password alone.
    registry.add(
        "approve_wallet_transaction",
        zorv_forward(
            with_zorv("approve-wallet-tx").flag("txId", "--tx-id").secret("ownerWif", "owner_wif").secret("password")));
    registry.add("approve_wallet_tx_stored_key",
                 zorv_forward(with_zorv("approve-wallet-tx-stored-key").flag("txId", "--tx-id").secret("password")));
    registry.add("reject_wallet_transaction",
                 zorv_forward(with_zorv("reject-wallet-tx").flag("txId", "--tx-id").secret("password")));
    // Names the owner by address and takes no owner key.
    registry.add("prepare_approve_tx_wc", zorv_forward(with_zorv("prepare-approve-tx-wc")
                                                           .flag("txId", "--tx-id")
                                                           .flag("ownerAddress", "--owner-address")
                                                           .secret("password")));
    // The amount sits at 7, not 5, because --txid and its value come before the address: 3 and 4
    // are the transaction, 5 and 6 the address, 7 the number.
    registry.add("record_wallet_broadcast", zorv_forward(with_zorv("record-wallet-broadcast")
                                                             .flag("txid", "--txid")
                                                             .flag("toAddress", "--to-address")
                                                             .integer("amount", ArgKind::UnsignedInteger64)
                                                             .flag("memo", "--memo")
                                                             .secret("password"),
                                                         7));

    // NFT authentication.
    registry.add("authenticate_nft", Forward("authenticate-nft")
                                         .id("userId", "user_id")
                                         .id("zorvId", "zorv_id")
                                         .secret("password")
                                         .reply_as<NftAuthResponse>("Failed to parse authenticate-nft response: "));
    // Needs neither user id nor password. The Zorv id is the first argument and is checked by the
    // builder through id.
    registry.add("get_nft_auth_status",
                 Forward("get-auth-status")
                     .id("zorvId", "zorv_id")
                     .reply_as<NftAuthStatusResponse>("Failed to parse get-auth-status response: "));

    // Owner keys and the auto-send whitelist.
    registry.add("save_owner_key", Forward("save-owner-key")
                                       .id("userId", "user_id")
                                       .flag("nftAddress", "--nft-address")
                                       .secret("ownerWif", "owner_wif")
                                       .secret("password")
                                       .rate_limit("save_owner_key"));
    // Counts against its own rate limit name, separate from that of save_owner_key.
    registry.add("import_seed_phrase", Forward("import-seed-phrase")
                                           .id("userId", "user_id")
                                           .flag("nftAddress", "--nft-address")
                                           .secret("seedPhrase", "seed_phrase")
                                           .secret("password")
                                           .rate_limit("import_seed_phrase"));
    registry.add(
        "delete_owner_key",
        Forward("delete-owner-key").id("userId", "user_id").flag("nftAddress", "--nft-address").secret("password"));
    // A function of its own because the list has to be checked and serialized, which the chained
    // steps here do not do.
    registry.add("update_whitelist", update_whitelist);

    // Owner withdrawal and sweep.
    registry.add("prepare_owner_withdraw_wc", zorv_forward(with_zorv("prepare-owner-withdraw-wc")
                                                               .flag("toAddress", "--to-address")
                                                               .integer("amount", ArgKind::UnsignedInteger64)
                                                               .flag("ownerAddress", "--owner-address")
                                                               .secret("password"),
                                                           5));
    // The amount is at 5, after --to-address and its value. The two secrets do not count towards
    // the index, as they are kept apart from the arguments.
    registry.add("owner_withdraw_from_wallet", zorv_forward(with_zorv("owner-withdraw")
                                                                .flag("toAddress", "--to-address")
                                                                .integer("amount", ArgKind::UnsignedInteger64)
                                                                .secret_or_empty("ownerWif", "owner_wif")
                                                                .secret("password"),
                                                            5));
    // Here the Zorv id is the second argument, without a flag, and id checks it. Wrapped in
    // zorv_forward, index 2 would be the sweep address and would be tested as a Zorv id.
    registry.add("sweep_zorv_wallet", Forward("sweep-zorv-wallet")
                                          .id("userId", "user_id")
                                          .id("zorvId", "zorv_id")
                                          .text("sweepAddress")
                                          .secret("password"));

    // Scan, import and key lookup.
    registry.add("scan_wallet", scan_wallet);
    registry.add("resolve_public_key", resolve_public_key);
    // The category goes as a visible flag, while the wallet key and both passwords go as secrets.
    // The reply must fit ImportFromWalletResponse, or the call fails with the given prefix.
    registry.add("import_from_wallet",
                 Forward("import-from-wallet")
                     .id("userId", "user_id")
                     .flag("categoryId", "--category-id")
                     .secret("walletWif", "wallet_wif")
                     .secret("password")
                     // At sign-in: the master password the account had at the mint.
                     .optional_secret("importPassword", "import_password")
                     .reply_as<ImportFromWalletResponse>("Failed to parse import-from-wallet response: "));

    // The last step of minting: the pending Zorv becomes the finished record.
    registry.add("finalize_zorv_mint", Forward("finalize-zorv-mint")
                                           .rate_limit("finalize_zorv_mint")
                                           .id("userId", "user_id")
                                           .flag("pendingId", "--pending-id")
                                           .flag("mintTxid", "--mint-txid")
                                           .secret("password")
                                           .timeout(std::chrono::seconds(180))
                                           .reply(finalized_zorv));
}

}  // namespace zorvs::wallet
