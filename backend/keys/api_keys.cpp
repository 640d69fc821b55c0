// Provider API keys, sealed under the account's key and listed by provider.
#include "accounts/account_store.hpp"
#include "core/args.hpp"
#include "core/registry.hpp"

namespace zorvs::backend {

namespace {

bool valid_provider(const std::string& provider) {
    if (provider.empty() || provider.size() > 64) return false;
    for (char c : provider) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
    }
    return true;
}

Result<json> save_api_key(const Context& context, const Request& request) {
    auto args = ParsedArgs::parse(request.args, 2);
    if (!args) return fail(args.error());
    const std::string& provider = args.value().positional(1);
    if (!valid_provider(provider)) return json{{"success", false}, {"error", "Invalid provider id"}};
    const SecretString* key = request.secret("api_key");
    if (key == nullptr || key->reveal().find_first_not_of(" \t\r\n") == std::string::npos) {
        return json{{"success", false}, {"error", "API key must not be empty"}};
    }
    auto session = unlock_account(context.settings, args.value().positional(0), request.secret("password"));
    if (!session) return fail(session.error());
    Transaction transaction(*session.value().db);
    if (auto status = transaction.begin(); !status) return fail(status.error());
    if (auto status = confirm_session_key(session.value()); !status) return fail(status.error());
    auto upsert = session.value().db->prepare(
        "INSERT INTO api_keys (provider, sealed, saved_unix) VALUES (?, ?, ?)"
        " ON CONFLICT (provider) DO UPDATE SET sealed = excluded.sealed, saved_unix = excluded.saved_unix");
    if (!upsert) return fail(upsert.error());
    upsert.value()
        .bind(1, provider)
        .bind(2, encrypt_secret(session.value().key, key->reveal(), make_label("api_key", {provider})))
        .bind(3, now_unix());
    if (auto status = upsert.value().run(); !status) return fail(status.error());
    if (auto status = transaction.commit(); !status) return fail(status.error());
    return json{{"success", true}, {"error", nullptr}};
}

Result<json> get_configured_api_keys(const Context& context, const Request& request) {
    auto args = ParsedArgs::parse(request.args, 1);
    if (!args) return fail(args.error());
    auto session = unlock_account(context.settings, args.value().positional(0), request.secret("password"));
    if (!session) return fail(session.error());
    auto select = session.value().db->prepare("SELECT provider FROM api_keys ORDER BY rowid");
    if (!select) return fail(select.error());
    json providers = json::array();
    while (true) {
        auto row = select.value().step();
        if (!row) return fail(row.error());
        if (!row.value()) break;
        providers.push_back(select.value().text(0));
    }
    return json{{"providers", providers}};
}

}  // namespace

void register_api_key_commands(CommandRegistry& registry) {
    registry.add("save-api-key", save_api_key);
    registry.add("get-configured-api-keys", get_configured_api_keys);
}

}  // namespace zorvs::backend
