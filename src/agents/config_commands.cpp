// update_zorv_config: one setting at a time from the agent card. The backend
// takes seven positional values whose places never shift; an empty text
// leaves that setting as it is.
#include "agents/config_commands.hpp"

#include "bridge/guards.hpp"

namespace zorvs::agents {
namespace {

using shell::ArgKind;

constexpr const char* kTextSettings[] = {"aiModel", "voiceModel", "favoriteColor"};

}  // namespace

Result<lib::Forward::Request> build_update_zorv_config(const shell::Invoke& call) {
    // Every key is decoded before any check runs, in the page's order.
    std::string user_id = TRY(shell::text_argument(call, "userId"));
    std::string zorv_id = TRY(shell::text_argument(call, "zorvId"));
    std::vector<std::string> settings;
    for (const char* key : kTextSettings)
        settings.push_back(TRY(shell::optional_text_argument(call, key)).value_or(""));
    const auto tts = TRY(shell::read_optional_argument(call, "ttsEnabled", ArgKind::Boolean));
    auto evaluation = TRY(shell::optional_text_argument(call, "evaluationModel"));
    lib::Forward::Request request{"update-zorv-config", {}, {}, std::nullopt};
    if (auto password = TRY(shell::optional_text_argument(call, "password")))
        request.secrets["password"] = std::move(*password);

    // The ids name the backend's rows and folders: checked like every other agent command's.
    TRY(bridge::validate_identifier(user_id, "user_id"));
    TRY(bridge::validate_identifier(zorv_id, "zorv_id"));

    request.args = {std::move(user_id), std::move(zorv_id), settings[0], settings[1], settings[2]};
    request.args.push_back(tts ? (tts->get<bool>() ? "true" : "false") : "");
    request.args.push_back(evaluation.value_or(""));
    return request;
}

namespace {

void update_zorv_config(shell::Invoke& call, const shell::AppHandlePtr& app) {
    call.resolver.answer(
        [&]() -> Result<nlohmann::json> { return lib::call_backend(TRY(build_update_zorv_config(call)), app); }());
}

}  // namespace

void register_config_commands(lib::CommandRegistry& registry) {
    registry.add("update_zorv_config", update_zorv_config);
}

}  // namespace zorvs::agents
