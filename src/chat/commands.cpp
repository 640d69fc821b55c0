// Open-session commands the exit flow needs: whether a Zorv has an open
// session, and anchoring or discarding it.
#include "bridge/sidecar.hpp"
#include "lib/domains.hpp"

namespace zorvs::chat {
namespace {

using lib::Forward;

void anchor_session(shell::Invoke& call, const shell::AppHandlePtr& app) {
    static const Forward forward =
        Forward("anchor-session").rate_limit("anchor_session").text("userId").text("zorvId").secret("password");
    auto request = forward.build(call);
    if (!request) return call.resolver.reject(request.error());
    const std::string zorv_id = request.value().args.at(1);
    auto reply = bridge::sidecar_execute_with_retry(std::nullopt, request.value().command, request.value().args,
                                                    request.value().secrets, app);
    if (!reply) return call.resolver.reject(reply.error());
    const nlohmann::json& value = reply.value();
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
    call.resolver.resolve(value);
}

}  // namespace

void register_commands(lib::CommandRegistry& registry) {
    registry.add("check_sessions", Forward("check-sessions").text("userId").text("zorvId"));
    registry.add("anchor_session", anchor_session);
    registry.add("discard_session", Forward("discard-session").text("userId").text("zorvId").secret("password"));
}

}  // namespace zorvs::chat
