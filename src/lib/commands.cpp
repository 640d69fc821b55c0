/*
 * Turns a declared list of arguments into a backend call and its answer to the page. A Forward
 * collects steps through chained calls; build then decodes the values, checks the rate limit and
 * identifiers, and lays out the request in step order. call_backend adds the sign-in proof, runs
 * the request and wipes it, and handler joins the two and settles the call. CommandRegistry stores
 * the resulting handlers by name and ends the process if a name comes twice.
 */
#include "lib/commands.hpp"

#include "bridge/guards.hpp"
#include "bridge/sidecar.hpp"
#include "bridge/text.hpp"
#include "lib/dispatch.hpp"

#include <cstdio>
#include <cstdlib>

namespace zorvs::lib {

Forward::Forward(std::string backend_command) : backend_command_(std::move(backend_command)) {}

// The field name is kept for the identifier check, which is given it along with the value; it
// never becomes an argument.
Forward& Forward::id(std::string key, std::string field) {
    steps_.push_back({Kind::Id, std::move(key), std::move(field)});
    return *this;
}
Forward& Forward::text(std::string key) {
    steps_.push_back({Kind::Text, std::move(key), {}});
    return *this;
}
Forward& Forward::optional_text(std::string key) {
    steps_.push_back({Kind::OptionalText, std::move(key), {}});
    return *this;
}
Forward& Forward::integer(std::string key, shell::ArgKind kind) {
    steps_.push_back({Kind::Integer, std::move(key), {}, kind});
    return *this;
}
Forward& Forward::boolean(std::string key) {
    steps_.push_back({Kind::Boolean, std::move(key), {}});
    return *this;
}
Forward& Forward::flag(std::string key, std::string flag) {
    steps_.push_back({Kind::Flag, std::move(key), std::move(flag)});
    return *this;
}
Forward& Forward::optional_flag(std::string key, std::string flag) {
    steps_.push_back({Kind::OptionalFlag, std::move(key), std::move(flag)});
    return *this;
}
Forward& Forward::optional_integer_flag(std::string key, std::string flag, shell::ArgKind kind) {
    steps_.push_back({Kind::OptionalIntegerFlag, std::move(key), std::move(flag), kind});
    return *this;
}
Forward& Forward::switch_if_true(std::string key, std::string flag) {
    steps_.push_back({Kind::Switch, std::move(key), std::move(flag)});
    return *this;
}
Forward& Forward::boolean_flag(std::string key, std::string flag) {
    steps_.push_back({Kind::BooleanFlag, std::move(key), std::move(flag)});
    return *this;
}
// The name is the entry in the request's secrets, so the value stays out of the argument list.
Forward& Forward::secret(std::string key, std::string name) {
    steps_.push_back({Kind::Secret, std::move(key), std::move(name)});
    return *this;
}
Forward& Forward::optional_secret(std::string key, std::string name) {
    steps_.push_back({Kind::OptionalSecret, std::move(key), std::move(name)});
    return *this;
}
Forward& Forward::secret_or_empty(std::string key, std::string name) {
    steps_.push_back({Kind::SecretOrEmpty, std::move(key), std::move(name)});
    return *this;
}
Forward& Forward::timeout(std::chrono::seconds limit) {
    timeout_ = limit;
    return *this;
}
Forward& Forward::not_resent_after_timeout() {
    on_timeout_ = bridge::OnTimeout::fail;
    return *this;
}
Forward& Forward::rate_limit(std::string operation) {
    rate_limit_ = std::move(operation);
    return *this;
}
Forward& Forward::reply(ReplyMapper mapper) {
    mapper_ = std::move(mapper);
    return *this;
}

// The two halves run at opposite ends of build: read before any step is decoded, complete once the
// arguments stand. What read returns is handed to complete, which may append arguments or refuse
// the request.
Forward& Forward::arguments(ArgumentReader read, RequestCompletion complete) {
    read_ = std::move(read);
    complete_ = std::move(complete);
    return *this;
}
Forward& Forward::after_reply(AfterReply step) {
    after_reply_ = std::move(step);
    return *this;
}

Forward& Forward::flag_unless_blank(std::string key, std::string flag) {
    steps_.push_back({Kind::FlagUnlessBlank, std::move(key), std::move(flag)});
    return *this;
}

namespace {

std::string number_text(const nlohmann::json& v) { return v.dump(); }

// The kind the shell decodes a step's value as, and whether the key may be absent.
struct Decoding {
    shell::ArgKind kind;
    bool optional;
};

}  // namespace

Result<Forward::Request> Forward::build(const shell::Invoke& call) const {
    using shell::ArgKind;
    // Optional kinds yield an empty value when the key is absent; for the others a failed read
    // ends build.
    const auto decoding = [](const Step& step) -> Decoding {
        switch (step.kind) {
            case Kind::Id:
            case Kind::Text:
            case Kind::Flag:
            case Kind::Secret: return {ArgKind::Text, false};
            case Kind::Integer: return {step.number_kind, false};
            case Kind::Boolean:
            case Kind::BooleanFlag: return {ArgKind::Boolean, false};
            // An unset boolean is sent as false by the page; absent reads the same.
            case Kind::Switch: return {ArgKind::Boolean, true};
            case Kind::OptionalText:
            case Kind::OptionalFlag:
            case Kind::FlagUnlessBlank:
            case Kind::OptionalSecret:
            case Kind::SecretOrEmpty: return {ArgKind::Text, true};
            case Kind::OptionalIntegerFlag: return {step.number_kind, true};
        }
        // Reached only by a kind the switch does not name.
        return {ArgKind::Any, true};
    };

    // Copies of secret values are wiped on every way out; the ones that make it
    // into the request are moved there, and call_backend wipes those.
    std::vector<std::optional<nlohmann::json>> values;
    struct WipeSecrets {
        const std::vector<Step>& steps;
        std::vector<std::optional<nlohmann::json>>& values;
        ~WipeSecrets() {
            // Bounded by values, not steps_: when decoding stops at the third step, only two
            // values exist. Values line up with steps by index, so nothing may be skipped when
            // filling them.
            for (std::size_t i = 0; i < values.size(); ++i) {
                const bool secret = steps[i].kind == Kind::Secret || steps[i].kind == Kind::OptionalSecret ||
                                    steps[i].kind == Kind::SecretOrEmpty;
                if (secret && values[i] && values[i]->is_string()) bridge::wipe(values[i]->get_ref<std::string&>());
            }
        }
    } wipe_secrets{steps_, values};

    // The shell decodes every argument before the command's own logic runs.
    nlohmann::json read;
    if (read_) read = TRY(read_(call));
    values.reserve(steps_.size());
    for (const auto& step : steps_) {
        const Decoding how = decoding(step);
        if (how.optional) values.push_back(TRY(shell::read_optional_argument(call, step.key, how.kind)));
        else values.emplace_back(TRY(shell::read_argument(call, step.key, how.kind)));
    }

    // Comes after decoding, so a call with malformed arguments never reaches the limiter, while
    // one with a bad identifier does.
    if (rate_limit_) TRY(bridge::check_rate_limit(*rate_limit_));
    // A separate pass, so every id step is checked before the first argument is laid out.
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        if (steps_[i].kind == Kind::Id)
            TRY(bridge::validate_identifier(values[i]->get_ref<const std::string&>(), steps_[i].extra));
    }

    Request request{backend_command_, {}, {}, timeout_, on_timeout_};
    const auto push_pair = [&](const std::string& flag, std::string value) {
        request.args.push_back(flag);
        request.args.push_back(std::move(value));
    };
    // Positions follow the order the steps were declared in, and completions rely on it. An id,
    // then a flag "--zorv-id", gives user id, "--zorv-id", Zorv id, which puts the last at index
    // 2.
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        const Step& step = steps_[i];
        auto& value = values[i];
        // Dereferences the value, so optional kinds must test it first.
        const auto text = [&]() -> const std::string& { return value->get_ref<const std::string&>(); };
        switch (step.kind) {
            case Kind::Id:
            case Kind::Text: request.args.push_back(text()); break;
            case Kind::OptionalText:
                if (value) request.args.push_back(text());
                break;
            case Kind::Integer: request.args.push_back(number_text(*value)); break;
            case Kind::Boolean: request.args.push_back(value->get<bool>() ? "true" : "false"); break;
            case Kind::Flag: push_pair(step.extra, text()); break;
            case Kind::OptionalFlag:
                if (value) push_pair(step.extra, text());
                break;
            case Kind::FlagUnlessBlank:
                // Absent and empty both add nothing, whereas OptionalFlag would pass an empty text
                // on with its flag.
                if (value && !text().empty()) push_pair(step.extra, text());
                break;
            case Kind::OptionalIntegerFlag:
                if (value) push_pair(step.extra, number_text(*value));
                break;
            case Kind::Switch:
                if (value && value->get<bool>()) request.args.push_back(step.extra);
                break;
            case Kind::BooleanFlag: push_pair(step.extra, value->get<bool>() ? "true" : "false"); break;
            case Kind::Secret:
            case Kind::OptionalSecret:
                // An absent optional secret leaves no entry at all. If two steps share a name the
                // later wins, and the earlier text is wiped before being replaced.
                if (value) {
                    std::string& slot = request.secrets[step.extra];
                    bridge::wipe(slot);
                    slot = std::move(value->get_ref<std::string&>());
                }
                break;
            // Unlike OptionalSecret, the entry exists even when the key is absent, holding an
            // empty string.
            case Kind::SecretOrEmpty: {
                std::string& slot = request.secrets[step.extra];
                bridge::wipe(slot);
                slot = value ? std::move(value->get_ref<std::string&>()) : std::string();
                break;
            }
        }
    }
    if (complete_) TRY(complete_(request, read));
    return request;
}

// Gives the page's argument keys, not the secret names, for secrets sent as "password" or
// "old_password"; other secrets are left out.
std::vector<std::string> Forward::password_keys() const {
    std::vector<std::string> keys;
    for (const Step& step : steps_) {
        const bool secret = step.kind == Kind::Secret || step.kind == Kind::OptionalSecret ||
                            step.kind == Kind::SecretOrEmpty;
        if (secret && (step.extra == "password" || step.extra == "old_password")) keys.push_back(step.key);
    }
    return keys;
}

// Consumes the request: its secrets and arguments are wiped before the return, so a caller must
// not reuse it.
Result<nlohmann::json> call_backend(Forward::Request&& request, const shell::AppHandlePtr& app) {
    // The proof of the running sign-in lets the backend accept the signed-in
    // account's changes that come without its password; it names that account only.
    if (const auto user = signed_in(); user && !request.secrets.count("session")) {
        std::string proof = session_proof_for(user->user_id);
        if (!proof.empty()) request.secrets["session"] = std::move(proof);
    }
    // Without a limit this stays empty and the choice is left to the bridge; a 300-second limit
    // passes 300.
    std::optional<std::uint64_t> timeout_seconds;
    if (request.timeout) timeout_seconds = static_cast<std::uint64_t>(request.timeout->count());
    auto reply = bridge::sidecar_execute_with_retry(timeout_seconds, request.command, request.args, request.secrets,
                                                    app, request.on_timeout);
    // Must follow the call, whose retries may need the same secrets again.
    bridge::wipe(request.secrets);
    // Arguments carry chat text and owner fields: gone with the call too.
    for (std::string& arg : request.args) bridge::wipe(arg);
    return reply;
}

CommandHandler Forward::handler() const {
    // The handler owns a copy, so a temporary Forward can be registered.
    Forward self = *this;
    return [self](shell::Invoke& call, const shell::AppHandlePtr& app) {
        // The inner lambda gives TRY a Result to return, so a failed build and a failed call are
        // rejected in one place.
        const auto reply = [&]() -> Result<nlohmann::json> { return call_backend(TRY(self.build(call)), app); }();
        if (!reply) return call.resolver.reject(reply.error());
        // Runs on the unmapped reply, before the page is answered, and only when the call
        // succeeded.
        if (self.after_reply_) self.after_reply_(call, reply.value(), app);
        if (!self.mapper_) return call.resolver.resolve(reply.value());
        call.resolver.answer_text(self.mapper_(reply.value()));
    };
}

namespace {

[[noreturn]] void registered_twice(const std::string& name) {
    std::fprintf(stderr, "Command %s is registered twice\n", name.c_str());
    std::abort();
}

}  // namespace

void CommandRegistry::add(std::string name, CommandHandler handler, UserBinding binding) {
    // emplace keeps the first entry on a clash. The name has been moved from by then, so the
    // message takes it from the entry.
    const auto [entry, added] = entries_.emplace(std::move(name), Entry{std::move(handler), false, std::move(binding)});
    if (!added) registered_twice(entry->first);
}

void CommandRegistry::add_synchronous(std::string name, CommandHandler handler, UserBinding binding) {
    // Differs from add only in the flag stored as true; both share one map, so a name cannot be
    // used in both ways.
    const auto [entry, added] = entries_.emplace(std::move(name), Entry{std::move(handler), true, std::move(binding)});
    if (!added) registered_twice(entry->first);
}

}  // namespace zorvs::lib
