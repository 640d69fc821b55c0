// The dispatcher: one table of the application's command names, each pointing
// at its handler. Synchronous entries answer on the dispatching thread; every
// other command runs as a task of its own.
#pragma once

#include "shell/app.hpp"

#include <string_view>
#include <vector>

namespace zorvs::lib {

// Installed as the shell's handler; false when the name is not in the table.
bool dispatch_command(shell::Invoke& call, const shell::AppHandlePtr& app);

// The table's names, in table order.
std::vector<std::string_view> command_names();
bool is_synchronous(std::string_view name);

// Runs a task detached on a thread of its own, so long backend calls never
// starve other commands.
void spawn_task(std::function<void()> task);

}  // namespace zorvs::lib
