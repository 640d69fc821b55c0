// The table of backend commands: a command is one entry and one handler.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/request.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"

namespace zorvs::backend {

struct Context {
    Settings settings;
};

using Handler = std::function<Result<json>(const Context&, const Request&)>;

class CommandRegistry {
public:
    void add(std::string name, Handler handler);
    // A command whose one-shot run takes raw bytes on standard input.
    void add_raw_input(std::string name, Handler handler);
    bool takes_raw_input(const std::string& name) const { return raw_input_.count(name) != 0; }
    const Handler* find(const std::string& name) const;
    std::vector<std::string> names() const;

private:
    std::map<std::string, Handler> handlers_;
    std::set<std::string> raw_input_;
};

// Runs one request through the registry; unknown commands and escaping
// exceptions become error texts. The request's after-reply work has run when it returns.
Result<json> dispatch(const CommandRegistry& registry, const Context& context, const Request& request);

// The same, leaving the after-reply work to the caller, who calls
// mark_after_reply, writes the reply and then calls run_after_reply.
Result<json> dispatch_before_reply(const CommandRegistry& registry, const Context& context, const Request& request);
void mark_after_reply(const Request& request);
void run_after_reply(const Request& request) noexcept;

}  // namespace zorvs::backend
