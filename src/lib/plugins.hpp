// The shell's plug-ins, in their registration order, and the grant that says
// which window's page may call which shell command.
#pragma once

#include "shell/app.hpp"

#include <vector>

namespace zorvs::lib {

std::vector<shell::PluginPtr> make_plugins();
shell::PermissionCheck permission_check();

}  // namespace zorvs::lib
