// Provider API keys, sealed under the account's key and listed by provider.
#include "keys/register.hpp"
#include "storage/clock.hpp"
#include "storage/schema.hpp"
#include "storage/session.hpp"
#include "core/args.hpp"
#include "core/registry.hpp"

namespace zorvs::backend {

namespace {

// Accepts 1 to 64 lower-case ASCII letters, digits, '_' and '-': "openai" passes, "OpenAI" does
// not. The id becomes the row's primary key and part of the label its secret is sealed with, so
// one provider must have one spelling.
bool valid_provider(const std::string& provider) {
    if (provider.empty() || provider.size() > 64) return false;
    for (char c : provider) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
    }
    return true;
}

// Bad input is answered with success false and a message, before the account is unlocked. Failures
// of the account or the database are returned as errors through TRY.
Result<json> save_api_key(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 2));
    const std::string& provider = args.positional(1);
    if (!valid_provider(provider)) return json{{"success", false}, {"error", "Invalid provider id"}};
    const SecretString* key = request.secret("api_key");
    // A key of nothing but blanks and line ends counts as empty, the same as one that was not
    // sent.
    if (key == nullptr || key->reveal().find_first_not_of(" \t\r\n") == std::string::npos) {
        return json{{"success", false}, {"error", "API key must not be empty"}};
    }
    auto session = TRY(unlock_account(context.settings, args.positional(0), request.secret("password")));
    Transaction transaction(*session.db);
    TRY(transaction.begin());
    // Checked within the transaction and before the write, so a session whose key is refused
    // stores nothing.
    TRY(confirm_session_key(session));
    auto upsert = TRY(session.db->prepare(
        "INSERT INTO api_keys (provider, sealed, saved_unix) VALUES (?, ?, ?)"
        " ON CONFLICT (provider) DO UPDATE SET sealed = excluded.sealed, saved_unix = excluded.saved_unix"));
    // The label ties the sealed text to its provider. It is built from the same "api_key" and
    // provider column that api_key_tables() names, so the two must change together.
    upsert.bind(1, provider)
        .bind(2, encrypt_secret(session.key, key->reveal(), make_label("api_key", {provider})))
        .bind(3, now_unix());
    TRY(upsert.run());
    TRY(transaction.commit());
    return json{{"success", true}, {"error", nullptr}};
}

// Selects only the provider names; the sealed keys are neither read nor opened. Replacing a key
// updates its row in place, so the provider keeps its position in the list.
Result<json> get_configured_api_keys(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 1));
    auto session = TRY(unlock_account(context.settings, args.positional(0), request.secret("password")));
    auto select = TRY(session.db->prepare("SELECT provider FROM api_keys ORDER BY rowid"));
    json providers = json::array();
    while (true) {
        auto row = TRY(select.step());
        if (!row) break;
        providers.push_back(select.text(0));
    }
    return json{{"providers", providers}};
}

// The id is not run through valid_provider(): one that could not have been saved simply matches no
// row.
Result<json> delete_api_key(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 2));
    const std::string& provider = args.positional(1);
    auto session = TRY(unlock_account(context.settings, args.positional(0), request.secret("password")));
    auto remove = TRY(session.db->prepare("DELETE FROM api_keys WHERE provider = ?"));
    remove.bind(1, provider);
    TRY(remove.run());
    // Deleting a key that is not there leaves the wanted state: no key for it.
    return json{{"success", true}, {"error", nullptr}};
}

}  // namespace

void register_api_key_commands(CommandRegistry& registry) {
    registry.add("save-api-key", save_api_key);
    registry.add("get-configured-api-keys", get_configured_api_keys);
    registry.add("delete-api-key", delete_api_key);
}

}  // namespace zorvs::backend
