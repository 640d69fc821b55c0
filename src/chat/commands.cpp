// Open-session commands the exit flow needs: whether a Zorv has an open
// session, and anchoring or discarding it.
#include "lib/domains.hpp"

namespace zorvs::chat {
namespace {

using lib::Forward;

Result<nlohmann::json> anchor_session_reply(const shell::Invoke& call, const shell::AppHandlePtr& app) {
    static const Forward forward =
        Forward("anchor-session").rate_limit("anchor_session").text("userId").text("zorvId").secret("password");
    Forward::Request request = TRY(forward.build(call));
    const std::string zorv_id = request.args.at(1);
    nlohmann::json value = TRY(lib::call_backend(std::move(request), app));
    if (app && value.is_object()) {
        const auto found = value.find("success");
        if (found != value.end() && found->is_boolean() && found->get<bool>()) {
            try {
                app->emit("anchor-complete", nlohmann::json{{"zorv_id", zorv_id}});
            } catch (...) {
                // A window that cannot take the event does not undo the anchoring.
            }
        }
    }
    return value;
}

void anchor_session(shell::Invoke& call, const shell::AppHandlePtr& app) {
    call.resolver.answer(anchor_session_reply(call, app));
}

}  // namespace

void register_commands(lib::CommandRegistry& registry) {
    registry.add("check_sessions", Forward("check-sessions").text("userId").text("zorvId"));
    registry.add("anchor_session", anchor_session);
    registry.add("discard_session", Forward("discard-session").text("userId").text("zorvId").secret("password"));
}

}  // namespace zorvs::chat
