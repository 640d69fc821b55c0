// The roster: creation, mint preparation, listing, reset, deletion, clean-up,
// pending registrations and the migration of legacy user data.
#include "agents/config_commands.hpp"
#include "agents/records.hpp"
#include "bridge/guards.hpp"
#include "bridge/sidecar.hpp"
#include "lib/domains.hpp"

namespace zorvs::agents {
namespace {

using lib::Forward;
using shell::ArgKind;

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

enum class Creation { Plain, Mint };

// Decodes in the order the page's keys are declared; the first bad key decides.
Result<CreationArguments> read_creation(const shell::Invoke& call, Creation kind) {
    CreationArguments in;
    const std::pair<const char*, std::string*> leading[] = {
        {"userId", &in.user_id},         {"name", &in.name},         {"genesisPrompt", &in.genesis_prompt},
        {"aiProvider", &in.ai_provider}, {"aiModel", &in.ai_model}, {"voiceModel", &in.voice_model},
        {"ownerPubkey", &in.owner_pubkey}};
    for (const auto& [key, target] : leading) {
        auto value = shell::text_argument(call, key);
        if (!value) return fail(value.error());
        *target = std::move(value.value());
    }
    if (kind == Creation::Mint) {
        auto address = shell::text_argument(call, "userAddress");
        if (!address) return fail(address.error());
        in.user_address = std::move(address.value());
    }
    auto password = shell::text_argument(call, "password");
    if (!password) return fail(password.error());
    in.password = std::move(password.value());
    auto encrypt = shell::read_argument(call, "encryptGenesis", ArgKind::Boolean);
    if (!encrypt) return fail(encrypt.error());
    in.encrypt_genesis = encrypt.value().get<bool>();
    auto color = shell::text_argument(call, "favoriteColor");
    if (!color) return fail(color.error());
    in.favorite_color = std::move(color.value());
    auto avatar_file = shell::optional_text_argument(call, "avatarFile");
    if (!avatar_file) return fail(avatar_file.error());
    in.avatar_file = std::move(avatar_file.value());
    auto generate = shell::read_argument(call, "generateAvatar", ArgKind::Boolean);
    if (!generate) return fail(generate.error());
    in.generate_avatar = generate.value().get<bool>();
    auto style = shell::optional_text_argument(call, "avatarStyle");
    if (!style) return fail(style.error());
    in.avatar_style = std::move(style.value());
    return in;
}

std::vector<std::string> creation_args(const CreationArguments& in) {
    std::vector<std::string> args = {in.user_id,       "--name",          in.name,        "--genesis-prompt",
                                     in.genesis_prompt, "--ai-provider",  in.ai_provider, "--ai-model",
                                     in.ai_model,      "--voice-model",   in.voice_model, "--owner-pubkey",
                                     in.owner_pubkey};
    if (in.user_address) {
        args.push_back("--user-address");
        args.push_back(*in.user_address);
    }
    args.push_back("--encrypt-genesis");
    args.push_back(in.encrypt_genesis ? "true" : "false");
    args.push_back("--favorite-color");
    args.push_back(in.favorite_color);
    // A picked file wins over generation; a style only qualifies a generated avatar.
    if (in.avatar_file) {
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
    auto in = read_creation(call, kind);
    if (!in) return fail(in.error());
    if (auto limited = bridge::check_rate_limit(operation); !limited) return fail(limited.error());
    if (auto valid = bridge::validate_identifier(in.value().user_id, "user_id"); !valid) return fail(valid.error());
    return bridge::sidecar_execute_with_retry(std::nullopt, backend_command, creation_args(in.value()),
                                              {{"password", in.value().password}}, app);
}

void create_zorv(shell::Invoke& call, const shell::AppHandlePtr& app) {
    auto reply = forward_creation(call, app, Creation::Plain, "create_zorv", "create-zorv");
    if (!reply) return call.resolver.reject(reply.error());
    auto zorv = read_zorv(reply.value());
    if (!zorv) return call.resolver.reject("Failed to parse create-zorv response: " + zorv.error());
    call.resolver.resolve_json_text(write_zorv(zorv.value()));
}

void prepare_zorv_mint(shell::Invoke& call, const shell::AppHandlePtr& app) {
    auto reply = forward_creation(call, app, Creation::Mint, "prepare_zorv_mint", "prepare-zorv-mint");
    if (!reply) return call.resolver.reject(reply.error());
    call.resolver.answer_text(
        bridge::reply_as<PrepareZorvMintResponse>(reply.value(), "Failed to parse prepare-zorv-mint response: "));
}

// An empty sweep address means "no sweep", like an absent one.
void delete_zorv(shell::Invoke& call, const shell::AppHandlePtr& app) {
    static const Forward forward = Forward("delete-zorv").id("userId").id("zorvId", "zorv_id").secret("password");
    auto sweep = shell::optional_text_argument(call, "sweepAddress");
    if (!sweep) {
        // Every key is decoded before any check runs; the earlier keys' errors come first.
        for (const char* key : {"userId", "zorvId", "password"}) {
            if (auto value = shell::text_argument(call, key); !value) return call.resolver.reject(value.error());
        }
        return call.resolver.reject(sweep.error());
    }
    auto request = forward.build(call);
    if (!request) return call.resolver.reject(request.error());
    if (sweep.value() && !sweep.value()->empty()) {
        request.value().args.push_back("--sweep-address");
        request.value().args.push_back(*sweep.value());
    }
    auto reply = bridge::sidecar_execute_with_retry(std::nullopt, request.value().command, request.value().args,
                                                    request.value().secrets, app);
    if (!reply) return call.resolver.reject(reply.error());
    call.resolver.answer_text(bridge::reply_as<DeleteResponse>(reply.value(), "Failed to parse delete-zorv response: "));
}

Result<std::string> roster_reply(const nlohmann::json& reply) {
    auto zorvs = read_zorv_list(reply);
    if (!zorvs) return fail("Failed to parse list-zorvs response: " + zorvs.error());
    return write_zorv_list(zorvs.value());
}

}  // namespace

void register_commands(lib::CommandRegistry& registry) {
    register_config_commands(registry);
    registry.add("create_zorv", create_zorv);
    registry.add("prepare_zorv_mint", prepare_zorv_mint);
    registry.add("list_zorvs", Forward("list-zorvs").id("userId").secret("password").reply(roster_reply));
    registry.add("reset_zorv", Forward("reset-zorv")
                                   .id("userId")
                                   .id("zorvId", "zorv_id")
                                   .secret("password")
                                   .timeout(30)
                                   .reply_as<DeleteResponse>("Failed to parse reset-zorv response: "));
    registry.add("delete_zorv", delete_zorv);
    registry.add("cleanup_incomplete_zorvs",
                 Forward("cleanup-incomplete-zorvs")
                     .id("userId")
                     .secret("masterPassword", "password")
                     .timeout(30)
                     .reply_as<CleanupIncompleteZorvsResponse>("Failed to parse cleanup response: "));
    registry.add("list_pending_registrations", Forward("list-pending-registrations").id("userId"));
    registry.add("migrate_user_data", Forward("migrate-user-data").text("oldDataDir").id("userId"));
}

}  // namespace zorvs::agents
