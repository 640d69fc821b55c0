// update_zorv_config: one setting at a time from the agent card. The backend
// takes seven positional values whose places never shift; an empty text
// leaves that setting as it is.
#include "agents/config_commands.hpp"

#include "bridge/guards.hpp"
#include "bridge/sidecar.hpp"

namespace zorvs::agents {
namespace {

using shell::ArgKind;

constexpr const char* kTextSettings[] = {"aiModel", "voiceModel", "favoriteColor"};

}  // namespace

Result<lib::Forward::Request> build_update_zorv_config(const shell::Invoke& call) {
    // Every key is decoded before any check runs, in the page's order.
    auto user_id = shell::text_argument(call, "userId");
    if (!user_id) return fail(user_id.error());
    auto zorv_id = shell::text_argument(call, "zorvId");
    if (!zorv_id) return fail(zorv_id.error());
    std::vector<std::string> settings;
    for (const char* key : kTextSettings) {
        auto value = shell::optional_text_argument(call, key);
        if (!value) return fail(value.error());
        settings.push_back(value.value().value_or(""));
    }
    auto tts = shell::read_optional_argument(call, "ttsEnabled", ArgKind::Boolean);
    if (!tts) return fail(tts.error());
    auto evaluation = shell::optional_text_argument(call, "evaluationModel");
    if (!evaluation) return fail(evaluation.error());
    auto password = shell::optional_text_argument(call, "password");
    if (!password) return fail(password.error());

    // The ids name the backend's rows and folders: checked like every other agent command's.
    if (auto valid = bridge::validate_identifier(user_id.value(), "user_id"); !valid) return fail(valid.error());
    if (auto valid = bridge::validate_identifier(zorv_id.value(), "zorv_id"); !valid) return fail(valid.error());

    lib::Forward::Request request{"update-zorv-config", {}, {}, std::nullopt};
    request.args = {user_id.value(), zorv_id.value(), settings[0], settings[1], settings[2]};
    const auto& flag = tts.value();
    request.args.push_back(flag ? (flag->get<bool>() ? "true" : "false") : "");
    request.args.push_back(evaluation.value().value_or(""));
    if (password.value()) request.secrets["password"] = *password.value();
    return request;
}

namespace {

void update_zorv_config(shell::Invoke& call, const shell::AppHandlePtr& app) {
    auto request = build_update_zorv_config(call);
    if (!request) return call.resolver.reject(request.error());
    auto reply = bridge::sidecar_execute_with_retry(std::nullopt, request.value().command, request.value().args,
                                                    request.value().secrets, app);
    if (!reply) return call.resolver.reject(reply.error());
    call.resolver.resolve(reply.value());
}

}  // namespace

void register_config_commands(lib::CommandRegistry& registry) {
    registry.add("update_zorv_config", update_zorv_config);
}

}  // namespace zorvs::agents
