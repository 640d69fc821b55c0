// The roster: creation, mint preparation, listing, reset, deletion, clean-up,
// pending registrations and the migration of legacy user data.
#include "agents/command_groups.hpp"
#include "agents/config_commands.hpp"
#include "agents/records.hpp"
#include "bridge/guards.hpp"
#include "agents/entries.hpp"

namespace zorvs::agents {
namespace {

using lib::Forward;
using shell::ArgKind;

// Everything a creation call carries, decoded but not yet checked. read_creation fills it for both
// kinds, creation_args turns it into the backend's arguments, and forward_creation moves the
// password into the request's secrets, which is why creation_args leaves the password out.
struct CreationArguments {
    std::string user_id;
    std::string name;
    std::string genesis_prompt;
    std::string ai_provider;
    std::string ai_model;
    std::string voice_model;
    std::string owner_pubkey;
    std::optional<std::string> user_address;  // mint preparation only
    std::string password;
    bool encrypt_genesis = false;
    std::string favorite_color;
    std::optional<std::string> avatar_file;
    bool generate_avatar = false;
    std::optional<std::string> avatar_style;
};

// Tells read_creation whether userAddress is required. The rate-limit name and the backend command
// are passed separately to forward_creation, so a caller has to keep all three in step.
enum class Creation { Plain, Mint };

// Decodes in the order the page's keys are declared; the first bad key decides.
Result<CreationArguments> read_creation(const shell::Invoke& call, Creation kind) {
    CreationArguments in;
    const std::pair<const char*, std::string*> leading[] = {
        {"userId", &in.user_id},          {"name", &in.name},        {"genesisPrompt", &in.genesis_prompt},
        {"aiProvider", &in.ai_provider},  {"aiModel", &in.ai_model}, {"voiceModel", &in.voice_model},
        {"ownerPubkey", &in.owner_pubkey}};
    // The targets point into the local value, so it has to stay in place until the loop ends. TRY
    // leaves the function at the first key that fails, and the partly filled value is dropped.
    for (const auto& [key, target] : leading) *target = TRY(shell::text_argument(call, key));
    // A plain call does not look at userAddress even if the page sends one, so the optional stays
    // empty and creation_args leaves out --user-address.
    if (kind == Creation::Mint) in.user_address = TRY(shell::text_argument(call, "userAddress"));
    in.password = TRY(shell::text_argument(call, "password"));
    in.encrypt_genesis = TRY(shell::read_argument(call, "encryptGenesis", ArgKind::Boolean)).get<bool>();
    in.favorite_color = TRY(shell::text_argument(call, "favoriteColor"));
    in.avatar_file = TRY(shell::optional_text_argument(call, "avatarFile"));
    in.generate_avatar = TRY(shell::read_argument(call, "generateAvatar", ArgKind::Boolean)).get<bool>();
    in.avatar_style = TRY(shell::optional_text_argument(call, "avatarStyle"));
    return in;
}

// Lays out the user id as the one positional value, then flags followed by their values, except
// for the bare --generate-avatar. The strings are copied, not moved, because forward_creation
// still reads user_id afterwards.
std::vector<std::string> creation_args(const CreationArguments& in) {
    std::vector<std::string> args = {in.user_id,        "--name",        in.name,        "--genesis-prompt",
                                     in.genesis_prompt, "--ai-provider", in.ai_provider, "--ai-model",
                                     in.ai_model,       "--voice-model", in.voice_model, "--owner-pubkey",
                                     in.owner_pubkey};
    if (in.user_address) {
        args.push_back("--user-address");
        args.push_back(*in.user_address);
    }
    // Sent in both cases, as the word true or false, unlike --generate-avatar, which is either
    // present or absent.
    args.push_back("--encrypt-genesis");
    args.push_back(in.encrypt_genesis ? "true" : "false");
    args.push_back("--favorite-color");
    args.push_back(in.favorite_color);
    // A picked file wins over generation; a style only qualifies a generated avatar.
    if (in.avatar_file) {
        // With avatar_file "a.png", generate_avatar true and avatar_style "ink", only
        // --avatar-file a.png is added. Without the file the same call gives --generate-avatar
        // --avatar-style ink, and a style with generate_avatar false adds nothing.
        args.push_back("--avatar-file");
        args.push_back(*in.avatar_file);
    } else if (in.generate_avatar) {
        args.push_back("--generate-avatar");
        if (in.avatar_style) {
            args.push_back("--avatar-style");
            args.push_back(*in.avatar_style);
        }
    }
    return args;
}

// Shared by plain creation and mint preparation: rate limit first, so a call
// refused by the identifier check has still used its window.
Result<nlohmann::json> forward_creation(const shell::Invoke& call, const shell::AppHandlePtr& app, Creation kind,
                                        const char* operation, const char* backend_command) {
    // A call whose arguments cannot be decoded ends here, before the rate limit is consulted.
    CreationArguments in = TRY(read_creation(call, kind));
    lib::Forward::Request request{backend_command, creation_args(in), {}, std::nullopt};
    request.secrets["password"] = std::move(in.password);  // wiped with the request, whatever happens next
    TRY(bridge::check_rate_limit(operation));
    // Only the password has been moved out of the arguments, so user_id is still intact. It is the
    // same text that creation_args copied into the request, so the check covers what will be sent.
    TRY(bridge::validate_identifier(in.user_id, "user_id"));
    return lib::call_backend(std::move(request), app);
}

// Decodes the backend's reply into a Zorv and writes it out again instead of passing the JSON
// through. Errors from forward_creation are returned as they came; only a decoding failure gets
// the prefix.
Result<std::string> create_zorv_reply(const shell::Invoke& call, const shell::AppHandlePtr& app) {
    auto reply = TRY(forward_creation(call, app, Creation::Plain, "create_zorv", "create-zorv"));
    auto zorv = read_zorv(reply);
    if (!zorv) return fail("Failed to parse create-zorv response: " + zorv.error());
    return write_zorv(zorv.value());
}

void create_zorv(shell::Invoke& call, const shell::AppHandlePtr& app) {
    call.resolver.answer_text(create_zorv_reply(call, app));
}

void prepare_zorv_mint(shell::Invoke& call, const shell::AppHandlePtr& app) {
    // TRY returns an error from the function around it, which a void handler cannot do. The lambda
    // supplies a Result to return, and answer_text takes either outcome.
    const auto answer = [&]() -> Result<std::string> {
        auto reply = TRY(forward_creation(call, app, Creation::Mint, "prepare_zorv_mint", "prepare-zorv-mint"));
        return bridge::reply_as<PrepareZorvMintResponse>(reply, "Failed to parse prepare-zorv-mint response: ");
    };
    call.resolver.answer_text(answer());
}

// Reply converter for list_zorvs, doing for a whole list what create_zorv_reply does for one
// record.
Result<std::string> roster_reply(const nlohmann::json& reply) {
    auto zorvs = read_zorv_list(reply);
    if (!zorvs) return fail("Failed to parse list-zorvs response: " + zorvs.error());
    return write_zorv_list(zorvs.value());
}

}  // namespace

// Registered names use underscores and are what a call is looked up by; the names given to Forward
// use hyphens and go to the backend. Both spellings have to be kept when a command is added.
void register_commands(lib::CommandRegistry& registry) {
    register_config_commands(registry);
    register_avatar_commands(registry);
    register_transfer_commands(registry);
    register_export_commands(registry);
    register_backup_commands(registry);
    registry.add("create_zorv", create_zorv);
    registry.add("prepare_zorv_mint", prepare_zorv_mint);
    registry.add("list_zorvs", Forward("list-zorvs").id("userId").secret("password").reply(roster_reply));
    registry.add("reset_zorv", Forward("reset-zorv")
                                   .id("userId")
                                   .id("zorvId", "zorv_id")
                                   .secret("password")
                                   .timeout(std::chrono::seconds(30))
                                   .reply_as<DeleteResponse>("Failed to parse reset-zorv response: "));
    // An empty sweep address means "no sweep", like an absent one.
    registry.add("delete_zorv", Forward("delete-zorv")
                                    .id("userId")
                                    .id("zorvId", "zorv_id")
                                    .secret("password")
                                    .flag_unless_blank("sweepAddress", "--sweep-address")
                                    .reply_as<DeleteResponse>("Failed to parse delete-zorv response: "));
    // The page's key is masterPassword while the backend's secret is called password, so both
    // names are given. The list, reset and delete entries need one name because their page key is
    // already password.
    registry.add("cleanup_incomplete_zorvs",
                 Forward("cleanup-incomplete-zorvs")
                     .id("userId")
                     .secret("masterPassword", "password")
                     .timeout(std::chrono::seconds(30))
                     .reply_as<CleanupIncompleteZorvsResponse>("Failed to parse cleanup response: "));
    registry.add("list_pending_registrations", Forward("list-pending-registrations").id("userId"));
    // Offered on the first-run screen, before anyone is signed in.
    registry.add("migrate_user_data", Forward("migrate-user-data").text("oldDataDir").id("userId").handler(),
                 lib::UserBinding{true, {}});
}

}  // namespace zorvs::agents
