// The model catalogue (fixed cloud models plus what the local model server
// lists) and the test of a provider key against the provider's model list.
#include "core/args.hpp"
#include "core/registry.hpp"
#include "llm/llm.hpp"
#include "models/catalogue.hpp"
#include "models/commands.hpp"
#include "net/http.hpp"
#include "storage/crypto.hpp"
#include "storage/json_text.hpp"
#include "storage/schema.hpp"
#include "storage/session.hpp"

namespace zorvs::backend {

namespace {

// Both members point at string literals of the table below, so they stay valid for the whole run
// and are copied nowhere.
struct CloudModel {
    const char* value;
    const char* label;
};

// The order of models carries meaning: get_available_models takes the first as the provider's
// default, so a provider with an empty list would make front() there undefined.
struct CloudProvider {
    const char* id;
    const char* label;
    std::vector<CloudModel> models;  // the first is the default
};

// Built once, on the first call, and constant from then on; references and pointers into it hold
// until the program ends. get_available_models and cloud_provider_of both read it, so a model
// added here becomes selectable and resolvable together.
const std::vector<CloudProvider>& cloud_catalogue() {
    static const std::vector<CloudProvider> catalogue = {
        {"openai",
         "OpenAI",
         {{"gpt-5.4-mini", "GPT-5.4 Mini"}, {"gpt-4o-mini", "GPT-4o Mini"}, {"o4-mini", "O4 Mini"}, {"o1", "O1"}}},
        {"anthropic",
         "Anthropic",
         {{"claude-sonnet-4-20250514", "Claude Sonnet 4"},
          {"claude-opus-4-6-20260204", "Claude Opus 4.6"},
          {"claude-3-5-haiku-20241022", "Claude 3.5 Haiku"}}},
        {"google", "Google (Gemini)", {{"gemini-3.1-pro-preview", "Gemini 3.1 Pro"}}},
        {"deepseek", "DeepSeek", {{"deepseek-chat", "DeepSeek Chat"}, {"deepseek-reasoner", "DeepSeek Reasoner"}}},
        {"perplexity", "Perplexity", {{"sonar", "Sonar"}}},
        {"venice",
         "Venice AI",
         {{"venice-uncensored", "Venice Uncensored"},
          {"qwen3-4b", "Venice Small"},
          {"mistral-31-24b", "Venice Medium"},
          {"qwen3-235b-a22b-instruct-2507", "Qwen3 235B Instruct"},
          {"qwen3-coder-480b-a35b-instruct", "Qwen3 Coder 480B"},
          {"qwen3.5-35b-a3b", "Qwen 3.5 35B"},
          {"openai-gpt-54", "GPT-5.4 (Venice)"},
          {"claude-sonnet-46", "Claude Sonnet 4.6 (Venice)"},
          {"grok-41-fast", "Grok 4.1 Fast"},
          {"grok-code-fast-1", "Grok Code Fast"},
          {"zai-org-glm-4.7", "GLM 4.7"},
          {"minimax-m25", "MiniMax M2.5"},
          {"deepseek-v3.2", "DeepSeek V3.2"},
          {"google-gemma-3-27b-it", "Gemma 3 27B"},
          {"hermes-3-llama-3.1-405b", "Hermes 3 405B"}}},
        {"nanogpt",
         "NanoGPT",
         {{"nanogpt/claude-3-5-sonnet", "Claude 3.5 Sonnet (NanoGPT)"},
          {"nanogpt/mixtral-8x7b", "Mixtral 8x7B (NanoGPT)"}}},
    };
    return catalogue;
}

constexpr long kModelServerTimeoutSeconds = 3;  // the catalogue does not wait long for a local server

// The local server's models, in its order; none when it does not answer.
json local_models(const Settings& settings) {
    // Every way out returns this array, empty or filled, so the caller can test it without
    // handling a failure.
    json models = json::array();
    // Asked anew on each call, so a model installed since the last one shows up. A server that
    // hangs holds the whole catalogue reply back by up to three seconds.
    auto response = http_get({join_url(settings.model_server_url, "/api/tags"), {}, kModelServerTimeoutSeconds});
    if (!response || response.value().status < 200 || response.value().status > 299) return models;
    auto body = parse_json_text(response.value().body);
    // The tests run from left to right and each guards the next: the value must exist, be an
    // object and have the member before the member's type is looked at.
    if (!body || !body->is_object() || !body->contains("models") || !(*body)["models"].is_array()) return models;
    for (const auto& entry : (*body)["models"]) {
        // One malformed entry is passed over and the rest of the list still counts.
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) continue;
        json description = nullptr;
        if (entry.contains("details") && entry["details"].is_object()) {
            // This reference is const, where reading a missing key with [] is undefined, so
            // contains has to come first.
            const json& details = entry["details"];
            if (details.contains("parameter_size") && details["parameter_size"].is_string())
                description = details["parameter_size"].get<std::string>() + " parameters, on this computer";
        }
        // The server's name serves as both value and label, as it offers no separate display text
        // here. The description stays null when no size was given; with a size of "7B" it reads
        // "7B parameters, on this computer".
        models.push_back({{"value", entry["name"]}, {"label", entry["name"]}, {"description", description}});
    }
    return models;
}

// Answers three parts keyed alike by provider id: the providers in display order, each one's
// models, and each one's default. It needs no account and no argument.
Result<json> get_available_models(const Context& context, const Request& request) {
    TRY(ParsedArgs::parse(request.args, 0));
    json providers = json::array();
    json models = json::object();
    json defaults = json::object();
    for (const CloudProvider& provider : cloud_catalogue()) {
        providers.push_back({{"value", provider.id}, {"label", provider.label}});
        json list = json::array();
        for (const CloudModel& model : provider.models)
            list.push_back({{"value", model.value}, {"label", model.label}, {"description", nullptr}});
        models[provider.id] = list;
        // This relies on each table entry listing at least one model.
        defaults[provider.id] = provider.models.front().value;
    }
    // The local provider is listed even when its server is down; its model list is then empty.
    providers.push_back({{"value", "ollama"}, {"label", "Ollama (Local)"}});
    models["ollama"] = local_models(context.settings);
    // With no local models there is no "ollama" member in defaults at all, so a reader has to
    // allow for its absence. Otherwise the first model the server listed is the default.
    if (!models["ollama"].empty()) defaults["ollama"] = models["ollama"][0]["value"];
    return json{{"providers", providers}, {"models", models}, {"defaults", defaults}};
}

// ---- key validation ------------------------------------------------------------

enum class Auth { bearer, anthropic, google };

// How to ask one service whether it accepts a key. A null base_url means that the address comes
// from a setting of its own; validate_api_key must test for that before using the pointer.
struct ProviderApi {
    const char* id;
    const char* label;
    const char* base_url;
    const char* models_path;
    Auth auth;
};

// The ids are what callers pass as the provider and also the key under which a saved API key is
// looked up. The local server has no row, so validation answers "not available" for it.
const std::vector<ProviderApi>& provider_apis() {
    static const std::vector<ProviderApi> apis = {
        {"openai", "OpenAI", "https://api.openai.com", "/v1/models", Auth::bearer},
        {"anthropic", "Anthropic", "https://api.anthropic.com", "/v1/models", Auth::anthropic},
        {"google", "Google AI", "https://generativelanguage.googleapis.com", "/v1beta/models", Auth::google},
        {"deepseek", "DeepSeek", "https://api.deepseek.com", "/models", Auth::bearer},
        {"perplexity", "Perplexity", "https://api.perplexity.ai", "/models", Auth::bearer},
        {"venice", "Venice", "https://api.venice.ai/api", "/v1/models", Auth::bearer},
        {"nanogpt", "NanoGPT", "https://nano-gpt.com/api", "/v1/models", Auth::bearer},
        // The pinning service's base is its own setting, shared with the backups.
        {"pinata_jwt", "Pinata", nullptr, "/data/testAuthentication", Auth::bearer},
    };
    return apis;
}

// Sent in place of a key, this word asks for the stored one to be tested, so the screen need not
// hold the key itself. It travels in the same secret field as a real key.
constexpr const char* kSavedKey = "__SAVED__";

// The one shape of every validation reply. A caller that needs to tell a refusal from a test that
// never took place has to look at "checked" in details, since valid is false for both.
json verdict(bool valid, const std::string& message, json details = nullptr) {
    return json{{"valid", valid}, {"message", message}, {"details", std::move(details)}};
}

// Not valid, but not refused either: the screen says "could not check", never "Invalid".
json unchecked(const std::string& message) { return verdict(false, message, json{{"checked", false}}); }

// Pinata names its failure as {"error": {"reason": ..., "details": ...}}.
std::string pinata_error(const std::string& body) {
    auto parsed = parse_json_text(body);
    if (!parsed || !parsed->is_object() || !parsed->contains("error")) return {};
    const json& error = (*parsed)["error"];
    if (!error.is_object()) return {};
    // The longer text is preferred: with both members present the reply quotes "details", and
    // "reason" only when "details" is missing or not a string.
    for (const char* key : {"details", "reason"}) {
        if (error.contains(key) && error[key].is_string()) return error[key].get<std::string>();
    }
    return {};
}

// Unlocks the account with the request's password, reads the sealed key of this provider and opens
// it with the session's key. A wrong password, a missing row and a failed decryption all come back
// as errors, which validate_api_key turns into an unchecked answer.
Result<SecretString> saved_key(const Context& context, const Request& request, const std::string& user_id,
                               const std::string& provider) {
    auto session = TRY(unlock_account(context.settings, user_id, request.secret("password")));
    auto select = TRY(session.db->prepare("SELECT sealed FROM api_keys WHERE provider = ?"));
    select.bind(1, provider);
    if (!TRY(select.step())) return fail("No saved API key for " + provider);
    // The label is made from the provider being asked for, so it has to be built the same way
    // wherever such a key is sealed.
    return decrypt_secret(session.key, select.blob(0), make_label("api_key", {provider}));
}

// Tests a key by listing the provider's models with it, or by Pinata's own test address. The
// outcome is accepted, rejected or unchecked, all as ordinary replies; the function itself fails
// only on bad arguments. The first argument is the account, used only for a saved key, and the
// second the provider.
Result<json> validate_api_key(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    const std::string& provider = args.positional(1);
    const ProviderApi* api = nullptr;
    for (const ProviderApi& candidate : provider_apis()) {
        if (provider == candidate.id) api = &candidate;
    }
    // Leaving here also guarantees that api is not null in everything below.
    if (api == nullptr) return unchecked("Key validation is not available for " + provider);

    const SecretString* given = request.secret("api_key");
    // A missing key and one made only of blanks are treated alike, and neither costs a request or
    // an unlock.
    if (given == nullptr || given->reveal().find_first_not_of(" \t\r\n") == std::string::npos)
        return verdict(false, "API key must not be empty");
    SecretString key;
    if (given->reveal() == kSavedKey) {
        auto stored = saved_key(context, request, args.positional(0), provider);
        // Failing to read the stored key says nothing about the key, so the answer is unchecked
        // and not invalid.
        if (!stored) return unchecked(stored.error());
        key = std::move(stored.value());
    } else {
        key = *given;
    }

    // Three sources in order: the pinning setting for a row without a base, then an address
    // configured for this provider, then the table's own. The null test must stay first, because
    // the last choice builds a string from base_url.
    const auto configured = context.settings.provider_urls.find(provider);
    const std::string base = api->base_url == nullptr                             ? context.settings.pinata_api_url
                             : configured != context.settings.provider_urls.end() ? configured->second
                                                                                  : api->base_url;
    // Fifteen seconds, against three for the local server: here the user has asked for this one
    // test and waits for its answer.
    HttpRequest http{join_url(base, api->models_path), {}, 15};
    // Each service expects the key in a header of its own; it is put in a header and not in the
    // address for all three kinds.
    switch (api->auth) {
        case Auth::bearer: http.headers.emplace_back("Authorization: Bearer " + key.reveal()); break;
        case Auth::anthropic:
            http.headers.emplace_back("x-api-key: " + key.reveal());
            http.headers.emplace_back(std::string("anthropic-version: 2023-06-01"));
            break;
        case Auth::google: http.headers.emplace_back("x-goog-api-key: " + key.reveal()); break;
    }
    // An error here means that no HTTP answer came at all; a refusal by the service arrives as a
    // response and is sorted by status below.
    auto response = http_get(http);
    if (!response) {
        return unchecked(std::string("Could not check the key: ") + api->label +
                         " could not be reached. Check your internet connection and try again. (" + response.error() +
                         ")");
    }
    const long status = response.value().status;
    if (status >= 200 && status <= 299)
        return verdict(true, std::string(api->label) + " accepted the API key",
                       json{{"status", status}, {"checked", true}});
    // Tries the common error shape first and Pinata's only when that yields nothing. An empty text
    // just leaves the explanation out of the messages below.
    std::string said = llm::provider_error(response.value().body);
    if (said.empty()) said = pinata_error(response.value().body);
    // 400 is how Google refuses a malformed or unknown key; 401 and 403 the others' refusal.
    if (status != 400 && status != 401 && status != 403) {
        // A busy or failing service has not judged the key.
        std::string message = std::string("Could not check the key: ") + api->label + " answered with status " +
                              std::to_string(status) + ". Try again later.";
        if (!said.empty()) message += " (" + said + ")";
        // A 429 or 503 ends here, and so does a 302, since redirects are not followed. The status
        // is passed on, but checked is false.
        json details = {{"status", status}, {"checked", false}};
        return verdict(false, message, details);
    }
    std::string message = std::string(api->label) + " rejected the API key";
    if (!said.empty()) message += ": " + said;
    return verdict(false, message, json{{"status", status}, {"checked", true}});
}

}  // namespace

// Compares the whole name, case included, and the first provider in table order wins.
// "claude-sonnet-46" gives "venice", though its name resembles another provider's models, while a
// local model gives nothing.
std::optional<std::string> cloud_provider_of(const std::string& model) {
    for (const CloudProvider& provider : cloud_catalogue()) {
        for (const CloudModel& entry : provider.models) {
            if (model == entry.value) return provider.id;
        }
    }
    return std::nullopt;
}

// The names are what a request calls the commands by, so changing one breaks its callers.
void register_catalogue_commands(CommandRegistry& registry) {
    registry.add("get-available-models", get_available_models);
    registry.add("validate-api-key", validate_api_key);
}

}  // namespace zorvs::backend
