// Commands as data. Most commands forward to the backend in the same shape:
// read camelCase arguments, apply the rate limit and identifier guards, build the
// backend argument list and the secrets map, call the backend with a time-out,
// and turn the reply into a typed record or pass it through. `Forward` describes
// such a command; only what differs is written as code.
#pragma once

#include "bridge/record.hpp"
#include "bridge/sidecar.hpp"
#include "lib/session.hpp"
#include "shell/app.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorvs::lib {

using CommandHandler = std::function<void(shell::Invoke& call, const shell::AppHandlePtr& app)>;

// Turns the backend's reply value into the compact JSON the page receives.
using ReplyMapper = std::function<Result<std::string>(const nlohmann::json& reply)>;

class Forward {
public:
    struct Request {
        std::string command;
        std::vector<std::string> args;
        bridge::OwnedSecrets secrets;
        std::optional<std::chrono::seconds> timeout;
        bridge::OnTimeout on_timeout = bridge::OnTimeout::restart_and_resend;
    };

    explicit Forward(std::string backend_command);

    // Positional values, in the order the backend expects them.
    Forward& id(std::string key, std::string field = "user_id");  // text, through validate_identifier
    Forward& text(std::string key);                               // text, unchecked
    Forward& optional_text(std::string key);                      // only when present
    Forward& integer(std::string key, shell::ArgKind kind = shell::ArgKind::Integer64);
    Forward& boolean(std::string key);  // "true" or "false"
    // Flag pairs.
    Forward& flag(std::string key, std::string flag);               // required text
    Forward& optional_flag(std::string key, std::string flag);      // pair only when present
    Forward& flag_unless_blank(std::string key, std::string flag);  // pair only when present and not empty
    Forward& optional_integer_flag(std::string key, std::string flag, shell::ArgKind kind = shell::ArgKind::Integer64);
    Forward& switch_if_true(std::string key, std::string flag);  // bare flag when true
    Forward& boolean_flag(std::string key, std::string flag);    // flag then "true"/"false"
    // Secrets: never on the argument list.
    Forward& secret(std::string key, std::string name = "password");
    Forward& optional_secret(std::string key, std::string name);
    Forward& secret_or_empty(std::string key, std::string name);  // the empty text when absent

    // A unit in the type: a count of milliseconds cannot pass for seconds.
    Forward& timeout(std::chrono::seconds limit);
    // A command that must not run twice: a time-out fails it, with no restart
    // of the backend and no resend (the call may still be running there).
    Forward& not_resent_after_timeout();
    Forward& rate_limit(std::string operation);
    Forward& reply(ReplyMapper mapper);
    template <class Record>
    Forward& reply_as(std::string error_prefix) {
        return reply([prefix = std::move(error_prefix)](const nlohmann::json& value) {
            return bridge::reply_as<Record>(value, prefix);
        });
    }

    // What the steps cannot say. `read` decodes the command's other keys before
    // any step's key is decoded, so their argument errors are the ones reported
    // first; `complete` gets the built request (after the rate limit and the id
    // checks) with what `read` returned, and may add to it or refuse it.
    using ArgumentReader = std::function<Result<nlohmann::json>(const shell::Invoke& call)>;
    using RequestCompletion = std::function<Status(Request& request, const nlohmann::json& read)>;
    Forward& arguments(ArgumentReader read, RequestCompletion complete);
    Forward& arguments(RequestCompletion complete) { return arguments({}, std::move(complete)); }
    // Runs on the backend's answer before the page hears it (an event for
    // every window, say); it cannot change or fail the answer.
    using AfterReply =
        std::function<void(const shell::Invoke& call, const nlohmann::json& reply, const shell::AppHandlePtr& app)>;
    Forward& after_reply(AfterReply step);

    CommandHandler handler() const;
    // The arguments whose secret is the named account's password.
    std::vector<std::string> password_keys() const;

    // The request a call would send, without sending it: for tests.
    Result<Request> build(const shell::Invoke& call) const;

private:
    enum class Kind {
        Id,
        Text,
        OptionalText,
        Integer,
        Boolean,
        Flag,
        OptionalFlag,
        FlagUnlessBlank,
        OptionalIntegerFlag,
        Switch,
        BooleanFlag,
        Secret,
        OptionalSecret,
        SecretOrEmpty
    };
    struct Step {
        Kind kind;
        std::string key;
        std::string extra;  // field name, flag or secret name
        shell::ArgKind number_kind = shell::ArgKind::Integer64;
    };
    std::string backend_command_;
    std::vector<Step> steps_;
    std::optional<std::chrono::seconds> timeout_;
    bridge::OnTimeout on_timeout_ = bridge::OnTimeout::restart_and_resend;
    std::optional<std::string> rate_limit_;
    ReplyMapper mapper_;
    ArgumentReader read_;
    RequestCompletion complete_;
    AfterReply after_reply_;
};

// Sends a built request through the bridge's full ladder (persistent backend,
// restart, one-shot run) and wipes its secrets once it has been sent, whatever
// the outcome. The one way a command reaches the backend.
Result<nlohmann::json> call_backend(Forward::Request&& request, const shell::AppHandlePtr& app);

// The table's entries, filled by each domain's registration function. A name
// registered twice ends the program at start-up with a message naming it.
class CommandRegistry {
public:
    // Without a binding, a command names only the signed-in account.
    void add(std::string name, CommandHandler handler, UserBinding binding = {});
    void add(std::string name, const Forward& forward) {
        add(std::move(name), forward.handler(), UserBinding{false, forward.password_keys()});
    }
    void add_synchronous(std::string name, CommandHandler handler, UserBinding binding = {});

    struct Entry {
        CommandHandler handler;
        bool synchronous = false;
        UserBinding binding;
    };
    const std::map<std::string, Entry, std::less<>>& entries() const { return entries_; }

private:
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace zorvs::lib
