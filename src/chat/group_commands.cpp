// A conversation among several Zorvs. The engine lives in the backend; these
// commands carry arguments there and hand its JSON reply back untouched.
#include "bridge/guards.hpp"
#include "bridge/text.hpp"
#include "lib/commands.hpp"

namespace zorvs::chat {

namespace {

using lib::Forward;

// skipTools is optional yet always occupies its place as "true"/"false", and
// the participant list follows it with no flag: no Forward step fits that.
Result<nlohmann::json> continue_reply(const shell::Invoke& call, const shell::AppHandlePtr& app) {
    // TRY returns the first error at once, so a call with several unreadable arguments reports
    // just the first in this order, and the backend is not called.
    const auto user_id = TRY(shell::read_argument(call, "userId", shell::ArgKind::Text));
    const auto conversation_id = TRY(shell::read_argument(call, "conversationId", shell::ArgKind::Text));
    // Not const, because the string inside is moved out further down and wiped in place.
    auto password = TRY(shell::read_argument(call, "password", shell::ArgKind::Text));
    // The destructor runs on every return after this point, also when a later TRY leaves early. It
    // holds a reference, so it has to be declared after the password in order to be destroyed
    // before it. The type is tested because get_ref throws when the value is not a string.
    struct Wipe {
        nlohmann::json& value;
        ~Wipe() {
            if (value.is_string()) bridge::wipe(value.get_ref<std::string&>());
        }
    } wipe{password};
    const auto skip_tools = TRY(shell::read_optional_argument(call, "skipTools", shell::ArgKind::Boolean));
    const auto participants = TRY(shell::read_optional_argument(call, "participantIds", shell::ArgKind::Text));

    // The arguments are told apart by position. With user "u1", conversation "c1", no skipTools
    // and participants "p1", the list is u1, c1, false, p1; leaving out the "false" would put p1
    // in its place.
    Forward::Request request{"continue-multi-zorv-conversation",
                             {user_id.get<std::string>(), conversation_id.get<std::string>(),
                              skip_tools && skip_tools->get<bool>() ? "true" : "false"},
                             {},
                             std::nullopt};
    // Absent participants add no fourth argument, while an empty text is still passed on as an
    // empty one.
    if (participants) request.args.push_back(participants->get<std::string>());
    // Kept apart from the positional arguments and moved instead of copied, so this function makes
    // no further copy of the password.
    request.secrets["password"] = std::move(password.get_ref<std::string&>());
    // These indexes rely on the order of the list above: an argument put in front of the ids would
    // be checked in their place. Both checks must precede call_backend, which takes the request
    // over.
    TRY(bridge::validate_identifier(request.args[0], "user_id"));
    TRY(bridge::validate_identifier(request.args[1], "conversation_id"));
    return lib::call_backend(std::move(request), app);
}

// Hands the resolver the Result as it is, so a rejected argument is answered the same way as a
// backend reply.
void continue_conversation(shell::Invoke& call, const shell::AppHandlePtr& app) {
    call.resolver.answer(continue_reply(call, app));
}

}  // namespace

// Replies pass through as generic JSON. Every user and conversation id is
// checked here before it names anything; the Zorv ids of a list are checked
// one by one by the backend.
void register_group_commands(lib::CommandRegistry& registry) {
    // The one command here without a conversationId, as it starts the conversation.
    registry.add("start_multi_zorv_conversation", Forward("start-multi-zorv-conversation")
                                                      .id("userId", "user_id")
                                                      .text("zorvIdsStr")
                                                      .text("initialPrompt")
                                                      .secret("password")
                                                      .text("conversationMode"));
    // Registered as a function instead of a Forward, so the identifier checks that the other
    // commands get from their id steps are made by hand in continue_reply.
    registry.add("continue_multi_zorv_conversation", continue_conversation);
    registry.add("inject_multi_zorv_user_message", Forward("inject-multi-zorv-user-message")
                                                       .id("userId", "user_id")
                                                       .id("conversationId", "conversation_id")
                                                       .text("message")
                                                       .secret("password"));
    // The participants travel behind a flag of their own here, unlike in continue_reply, where
    // they are a bare last argument. The two forms are not interchangeable.
    registry.add("lock_in_multi_zorv_response", Forward("lock-in-multi-zorv-response")
                                                    .id("userId", "user_id")
                                                    .id("conversationId", "conversation_id")
                                                    .integer("timestamp")
                                                    .secret("password")
                                                    .optional_flag("participantIds", "--participant-ids"));
    registry.add("end_multi_zorv_conversation", Forward("end-multi-zorv-conversation")
                                                    .id("userId", "user_id")
                                                    .id("conversationId", "conversation_id")
                                                    .boolean("anchor")
                                                    .secret("password"));
    registry.add(
        "get_next_speaker",
        Forward("get-next-speaker").id("userId", "user_id").id("conversationId", "conversation_id").secret("password"));
    registry.add("run_background_turns", Forward("run-background-turns")
                                             .id("userId", "user_id")
                                             .id("conversationId", "conversation_id")
                                             .text("excludeZorvIds")
                                             .secret("password"));
}

}  // namespace zorvs::chat
