// The dispatcher: one table of the application's command names, each pointing
// at its handler. Synchronous entries answer on the dispatching thread; every
// other command runs as a task of its own.
#pragma once

#include "lib/commands.hpp"
#include "shell/app.hpp"

#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorvs::lib {

// The table over the entries the entry point registered: a name of the table
// that nothing registered answers that it is not available yet, and a name
// registered but missing from the table ends start-up with a message naming it.
class Dispatcher {
public:
    explicit Dispatcher(const CommandRegistry& registry);

    // Installed as the shell's handler; false when the name is not in the table.
    bool dispatch(shell::Invoke& call, const shell::AppHandlePtr& app) const;
    bool is_synchronous(std::string_view name) const;

private:
    std::unordered_map<std::string_view, CommandRegistry::Entry> entries_;
};

// The table's names, in table order.
std::vector<std::string_view> command_names();

// Runs a task detached on a thread of its own, so long backend calls never
// starve other commands.
void spawn_task(std::function<void()> task);

}  // namespace zorvs::lib
