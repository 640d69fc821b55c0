// Accounts and sign-in: first run, creation, sign-in, maintenance, owner
// information and tutorial preferences.
#include "accounts/first_run.hpp"
#include "accounts/records.hpp"
#include "bridge/guards.hpp"
#include "bridge/reply_records.hpp"
#include "bridge/sidecar.hpp"
#include "lib/dispatch.hpp"
#include "lib/domains.hpp"

namespace zorvs::accounts {
namespace {

using lib::Forward;

Result<nlohmann::json> send(const Forward::Request& request, const shell::AppHandlePtr& app) {
    return bridge::sidecar_execute_with_retry(request.timeout_seconds, request.command, request.args,
                                              request.secrets, app);
}

// A backend failure is not a command error here: the onboarding wizard shows it
// from the record.
void create_user_account(shell::Invoke& call, const shell::AppHandlePtr& app) {
    static const Forward forward = Forward("create-user-account").id("userId").secret("password");
    auto request = forward.build(call);
    if (!request) return call.resolver.reject(request.error());
    auto reply = send(request.value(), app);
    if (!reply) {
        CreateAccountResponse failed;
        failed.error = "Failed to create account: " + reply.error();
        return call.resolver.resolve_json_text(bridge::to_json_text(failed));
    }
    call.resolver.answer_text(
        bridge::reply_as<CreateAccountResponse>(reply.value(), "Failed to parse create-user-account response: "));
}

void authenticate(shell::Invoke& call, const shell::AppHandlePtr& app) {
    // Decoded without the identifier check: a packaged build without its
    // backend is reported before the user name is looked at.
    static const Forward forward = Forward("authenticate").text("username").secret("password");
    auto request = forward.build(call);
    if (!request) return call.resolver.reject(request.error());
    if (auto packaged = check_packaged_backend(); !packaged) return call.resolver.reject(packaged.error());
    if (auto valid = bridge::validate_identifier(request.value().args.front(), "username"); !valid)
        return call.resolver.reject(valid.error());

    auto reply = send(request.value(), app);
    if (!reply) return call.resolver.reject(reply.error());
    auto record = bridge::from_json_value<AuthResponse>(reply.value());
    if (!record) return call.resolver.reject("Failed to parse authenticate response: " + record.error());
    if (record.value().success) {
        // Lets the backend prepare while the page loads the roster; its outcome is of no interest.
        lib::spawn_task([] { (void)bridge::sidecar_execute(std::nullopt, "warm-up", {}, {}, nullptr); });
    }
    call.resolver.resolve_json_text(bridge::to_json_text(record.value()));
}

// Optional values with defaults sit between required ones, which Forward does not express.
void set_owner_info_field(shell::Invoke& call, const shell::AppHandlePtr& app) {
    using shell::ArgKind;
    std::vector<std::string> texts;
    for (const char* key : {"userId", "zorvId", "password", "category", "key", "value"}) {
        auto value = shell::text_argument(call, key);
        if (!value) return call.resolver.reject(value.error());
        texts.push_back(std::move(value.value()));
    }
    auto sensitivity = shell::optional_text_argument(call, "sensitivity");
    if (!sensitivity) return call.resolver.reject(sensitivity.error());
    auto source = shell::optional_text_argument(call, "source");
    if (!source) return call.resolver.reject(source.error());
    auto confidence = shell::read_optional_argument(call, "confidence", ArgKind::Integer32);
    if (!confidence) return call.resolver.reject(confidence.error());
    auto block_id = shell::optional_text_argument(call, "blockId");
    if (!block_id) return call.resolver.reject(block_id.error());

    if (auto valid = bridge::validate_identifier(texts[0], "user_id"); !valid) return call.resolver.reject(valid.error());
    if (auto valid = bridge::validate_identifier(texts[1], "zorv_id"); !valid) return call.resolver.reject(valid.error());

    std::vector<std::string> args = {texts[0], texts[1], texts[3], texts[4], texts[5]};
    args.push_back(sensitivity.value().value_or(""));
    args.push_back(source.value().value_or("explicit"));
    args.push_back(confidence.value() ? std::to_string(confidence.value()->get<std::int64_t>()) : "100");
    if (block_id.value()) args.push_back(*block_id.value());
    auto reply = bridge::sidecar_execute_with_retry(std::nullopt, "set-owner-info-field", args,
                                                    {{"password", texts[2]}}, app);
    if (!reply) return call.resolver.reject(reply.error());
    call.resolver.answer_text(bridge::reply_as<bridge::GenericSuccessResponse>(
        reply.value(), "Failed to parse set-owner-info-field response: "));
}

Forward owner_info(const char* backend_command) {
    return std::move(Forward(backend_command).id("userId").id("zorvId", "zorv_id").secret("password"));
}

}  // namespace

void register_commands(lib::CommandRegistry& registry) {
    registry.add("check_first_run", check_first_run);
    registry.add("create_user_account", create_user_account);
    registry.add("authenticate", authenticate);

    // The password typed on the sign-in screen goes along: the backend removes an
    // intact account only when it verifies, a damaged one without it.
    registry.add("delete_user_account", Forward("delete-user-account").id("userId").optional_secret("password", "password"));
    // The backend treats a resent change (new password already in place) as done,
    // so the bridge's retry after a lost reply cannot apply it twice.
    registry.add("change_master_password", Forward("change-master-password")
                                               .id("userId")
                                               .secret("oldPassword", "password")
                                               .secret("oldPassword", "old_password")
                                               .secret("newPassword", "new_password")
                                               .timeout(120000));
    registry.add("refresh_auth_token", Forward("refresh-auth-token")
                                           .secret("token", "token")
                                           .reply_as<TokenRefreshResponse>("Failed to parse refresh-auth-token response: "));

    registry.add("get_owner_info",
                 owner_info("get-owner-info").reply_as<OwnerInfoResponse>("Failed to parse get-owner-info response: "));
    registry.add("set_owner_info_field", set_owner_info_field);
    registry.add("delete_owner_info_field", owner_info("delete-owner-info-field")
                                                .text("category")
                                                .text("key")
                                                .reply_as<bridge::GenericSuccessResponse>(
                                                    "Failed to parse delete-owner-info-field response: "));
    registry.add("update_owner_info_sensitivity", owner_info("update-owner-info-sensitivity")
                                                      .text("category")
                                                      .text("key")
                                                      .text("sensitivity")
                                                      .reply_as<bridge::GenericSuccessResponse>(
                                                          "Failed to parse update-owner-info-sensitivity response: "));

    registry.add("get_onboarding_preferences", Forward("get-onboarding-preferences").id("userId"));
    registry.add("mark_tutorial_seen", Forward("mark-tutorial-seen").id("userId").text("tabName"));
    registry.add("reset_tutorial", Forward("reset-tutorial").id("userId").text("tabName"));
    registry.add("reset_all_tutorials", Forward("reset-all-tutorials").id("userId"));
    registry.add("update_show_tutorials", Forward("update-show-tutorials").id("userId").boolean("show"));
}

}  // namespace zorvs::accounts
