#include "lib/commands.hpp"

#include "bridge/guards.hpp"
#include "bridge/sidecar.hpp"
#include "lib/dispatch.hpp"

#include <cstdio>
#include <cstdlib>

namespace zorvs::lib {

Forward::Forward(std::string backend_command) : backend_command_(std::move(backend_command)) {}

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
Forward& Forward::secret(std::string key, std::string name) {
    steps_.push_back({Kind::Secret, std::move(key), std::move(name)});
    return *this;
}
Forward& Forward::optional_secret(std::string key, std::string name) {
    steps_.push_back({Kind::OptionalSecret, std::move(key), std::move(name)});
    return *this;
}
Forward& Forward::timeout(std::uint64_t seconds) {
    timeout_ = seconds;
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

namespace {

std::string number_text(const nlohmann::json& v) { return v.dump(); }

}  // namespace

Result<Forward::Request> Forward::build(const shell::Invoke& call) const {
    // The shell decodes every argument before the command's own logic runs.
    std::vector<std::optional<nlohmann::json>> values;
    for (const auto& step : steps_) {
        using shell::ArgKind;
        switch (step.kind) {
            case Kind::Id:
            case Kind::Text:
            case Kind::Flag:
            case Kind::Secret: {
                auto v = shell::read_argument(call, step.key, ArgKind::Text);
                if (!v) return fail(v.error());
                values.emplace_back(std::move(v.value()));
                break;
            }
            case Kind::Integer: {
                auto v = shell::read_argument(call, step.key, step.number_kind);
                if (!v) return fail(v.error());
                values.emplace_back(std::move(v.value()));
                break;
            }
            case Kind::Boolean:
            case Kind::BooleanFlag: {
                auto v = shell::read_argument(call, step.key, ArgKind::Boolean);
                if (!v) return fail(v.error());
                values.emplace_back(std::move(v.value()));
                break;
            }
            case Kind::Switch: {
                // An unset boolean is sent as false by the page; absent reads the same.
                auto v = shell::read_optional_argument(call, step.key, ArgKind::Boolean);
                if (!v) return fail(v.error());
                values.push_back(v.value());
                break;
            }
            case Kind::OptionalText:
            case Kind::OptionalFlag:
            case Kind::OptionalSecret: {
                auto v = shell::read_optional_argument(call, step.key, ArgKind::Text);
                if (!v) return fail(v.error());
                values.push_back(v.value());
                break;
            }
            case Kind::OptionalIntegerFlag: {
                auto v = shell::read_optional_argument(call, step.key, step.number_kind);
                if (!v) return fail(v.error());
                values.push_back(v.value());
                break;
            }
        }
    }

    if (rate_limit_) {
        if (auto limited = bridge::check_rate_limit(*rate_limit_); !limited) return fail(limited.error());
    }
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        if (steps_[i].kind != Kind::Id) continue;
        if (auto valid = bridge::validate_identifier(values[i]->get<std::string>(), steps_[i].extra); !valid)
            return fail(valid.error());
    }

    Request request{backend_command_, {}, {}, timeout_};
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        const Step& step = steps_[i];
        const auto& value = values[i];
        switch (step.kind) {
            case Kind::Id:
            case Kind::Text: request.args.push_back(value->get<std::string>()); break;
            case Kind::OptionalText:
                if (value) request.args.push_back(value->get<std::string>());
                break;
            case Kind::Integer: request.args.push_back(number_text(*value)); break;
            case Kind::Boolean: request.args.push_back(value->get<bool>() ? "true" : "false"); break;
            case Kind::Flag:
                request.args.push_back(step.extra);
                request.args.push_back(value->get<std::string>());
                break;
            case Kind::OptionalFlag:
                if (value) {
                    request.args.push_back(step.extra);
                    request.args.push_back(value->get<std::string>());
                }
                break;
            case Kind::OptionalIntegerFlag:
                if (value) {
                    request.args.push_back(step.extra);
                    request.args.push_back(number_text(*value));
                }
                break;
            case Kind::Switch:
                if (value && value->get<bool>()) request.args.push_back(step.extra);
                break;
            case Kind::BooleanFlag:
                request.args.push_back(step.extra);
                request.args.push_back(value->get<bool>() ? "true" : "false");
                break;
            case Kind::Secret: request.secrets[step.extra] = value->get<std::string>(); break;
            case Kind::OptionalSecret:
                if (value) request.secrets[step.extra] = value->get<std::string>();
                break;
        }
    }
    return request;
}

CommandHandler Forward::handler() const {
    Forward self = *this;
    return [self](shell::Invoke& call, const shell::AppHandlePtr& app) {
        auto request = self.build(call);
        if (!request) return call.resolver.reject(request.error());
        auto reply = bridge::sidecar_execute_with_retry(request.value().timeout_seconds, request.value().command,
                                                        request.value().args, request.value().secrets, app);
        if (!reply) return call.resolver.reject(reply.error());
        if (!self.mapper_) return call.resolver.resolve(reply.value());
        call.resolver.answer_text(self.mapper_(reply.value()));
    };
}

void CommandRegistry::add(std::string name, CommandHandler handler) {
    if (!entries_.emplace(std::move(name), Entry{std::move(handler), false}).second) {
        std::fprintf(stderr, "a command was registered twice\n");
        std::abort();
    }
}

void CommandRegistry::add_synchronous(std::string name, CommandHandler handler) {
    if (!entries_.emplace(std::move(name), Entry{std::move(handler), true}).second) {
        std::fprintf(stderr, "a command was registered twice\n");
        std::abort();
    }
}

}  // namespace zorvs::lib
