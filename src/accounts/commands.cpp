// Accounts and sign-in: first run, creation, sign-in, maintenance, owner
// information and tutorial preferences.
#include "accounts/first_run.hpp"
#include "accounts/records.hpp"
#include "bridge/guards.hpp"
#include "bridge/reply_records.hpp"
#include "bridge/sidecar.hpp"
#include "lib/dispatch.hpp"
#include "accounts/entries.hpp"

namespace zorvs::accounts {
namespace {

using lib::Forward;

// A backend failure is not a command error here: the onboarding wizard shows it
// from the record.
Result<std::string> create_user_account_reply(const shell::Invoke& call, const shell::AppHandlePtr& app) {
    static const Forward forward = Forward("create-user-account").id("userId").secret("password");
    // Whoever was signed in is no longer, whatever the outcome.
    lib::forget_session();
    auto reply = lib::call_backend(TRY(forward.build(call)), app);
    if (reply) lib::bind_session(reply.value());
    if (!reply) {
        CreateAccountResponse failed;
        failed.error = "Failed to create account: " + reply.error();
        return bridge::to_json_text(failed);
    }
    return bridge::reply_as<CreateAccountResponse>(reply.value(), "Failed to parse create-user-account response: ");
}

void create_user_account(shell::Invoke& call, const shell::AppHandlePtr& app) {
    call.resolver.answer_text(create_user_account_reply(call, app));
}

Result<std::string> authenticate_reply(const shell::Invoke& call, const shell::AppHandlePtr& app) {
    // Decoded without the identifier check: a packaged build without its
    // backend is reported before the user name is looked at.
    static const Forward forward = Forward("authenticate").text("username").secret("password");
    Forward::Request request = TRY(forward.build(call));
    TRY(check_packaged_backend());
    TRY(bridge::validate_identifier(request.args.front(), "username"));
    lib::forget_session();
    auto reply = TRY(lib::call_backend(std::move(request), app));
    lib::bind_session(reply);
    auto record = bridge::from_json_value<AuthResponse>(reply);
    if (!record) return fail("Failed to parse authenticate response: " + record.error());
    if (record.value().success) {
        // Lets the backend prepare while the page loads the roster; its outcome is of no interest.
        lib::spawn_task([] { (void)bridge::sidecar_execute(std::nullopt, "warm-up", {}, {}, nullptr); });
    }
    return bridge::to_json_text(record.value());
}

void authenticate(shell::Invoke& call, const shell::AppHandlePtr& app) {
    call.resolver.answer_text(authenticate_reply(call, app));
}

// Optional values with defaults sit between required ones, which Forward does not express.
Result<std::string> set_owner_info_field_reply(const shell::Invoke& call, const shell::AppHandlePtr& app) {
    using shell::ArgKind;
    Forward::Request request{"set-owner-info-field", {}, {}, std::nullopt};
    std::vector<std::string> texts;
    for (const char* key : {"userId", "zorvId", "password", "category", "key", "value"}) {
        std::string value = TRY(shell::text_argument(call, key));
        if (texts.size() == 2) request.secrets["password"] = std::move(value);
        texts.push_back(std::move(value));  // the password's place stays, empty
    }
    auto sensitivity = TRY(shell::optional_text_argument(call, "sensitivity"));
    auto source = TRY(shell::optional_text_argument(call, "source"));
    auto confidence = TRY(shell::read_optional_argument(call, "confidence", ArgKind::Integer32));
    auto block_id = TRY(shell::optional_text_argument(call, "blockId"));

    TRY(bridge::validate_identifier(texts[0], "user_id"));
    TRY(bridge::validate_identifier(texts[1], "zorv_id"));

    request.args = {texts[0], texts[1], texts[3], texts[4], texts[5]};
    request.args.push_back(sensitivity.value_or(""));
    request.args.push_back(source.value_or("explicit"));
    request.args.push_back(confidence ? std::to_string(confidence->get<std::int64_t>()) : "100");
    if (block_id) request.args.push_back(*block_id);
    auto reply = TRY(lib::call_backend(std::move(request), app));
    return bridge::reply_as<bridge::GenericSuccessResponse>(reply, "Failed to parse set-owner-info-field response: ");
}

void set_owner_info_field(shell::Invoke& call, const shell::AppHandlePtr& app) {
    call.resolver.answer_text(set_owner_info_field_reply(call, app));
}

Forward owner_info(const char* backend_command) {
    return std::move(Forward(backend_command).id("userId").id("zorvId", "zorv_id").secret("password"));
}

}  // namespace

void register_commands(lib::CommandRegistry& registry) {
    // The flows of the sign-in screen name accounts before any is signed in.
    const lib::UserBinding before_sign_in{true, {}};
    registry.add("check_first_run", check_first_run, before_sign_in);
    registry.add("create_user_account", create_user_account, before_sign_in);
    registry.add("authenticate", authenticate, before_sign_in);

    // The password typed on the sign-in screen goes along: the backend removes an
    // intact account only when it verifies, a damaged one without it (the
    // sign-in screen's reset, before anyone is signed in).
    registry.add("delete_user_account",
                 Forward("delete-user-account").id("userId").optional_secret("password", "password").handler(),
                 before_sign_in);
    // The backend treats a resent change (new password already in place) as done,
    // so the bridge's retry after a lost reply cannot apply it twice.
    registry.add("change_master_password", Forward("change-master-password")
                                               .id("userId")
                                               .secret("oldPassword", "password")
                                               .secret("oldPassword", "old_password")
                                               .secret("newPassword", "new_password")
                                               .timeout(std::chrono::seconds(120)));
    registry.add("refresh_auth_token",
                 Forward("refresh-auth-token")
                     .secret("token", "token")
                     .reply_as<TokenRefreshResponse>("Failed to parse refresh-auth-token response: "));

    registry.add("get_owner_info",
                 owner_info("get-owner-info").reply_as<OwnerInfoResponse>("Failed to parse get-owner-info response: "));
    registry.add("set_owner_info_field", set_owner_info_field, lib::UserBinding{false, {"password"}});
    registry.add("delete_owner_info_field",
                 owner_info("delete-owner-info-field")
                     .text("category")
                     .text("key")
                     .reply_as<bridge::GenericSuccessResponse>("Failed to parse delete-owner-info-field response: "));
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
