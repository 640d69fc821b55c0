// The table of backend commands: a command is one entry and one handler.
#pragma once

#include <functional>
#include <map>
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
    const Handler* find(const std::string& name) const;
    std::vector<std::string> names() const;

private:
    std::map<std::string, Handler> handlers_;
};

// Every command this backend serves.
CommandRegistry build_command_registry();

// Runs one request through the registry; unknown commands and escaping
// exceptions become error texts.
Result<json> dispatch(const CommandRegistry& registry, const Context& context, const Request& request);

}  // namespace zorvs::backend
