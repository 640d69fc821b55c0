// The shell's plug-ins, in their registration order, and the grant that says
// which window's page may call which shell command.
#pragma once

#include "shell/app.hpp"

#include <vector>

namespace zorvs::lib {

// opener (with its link interception), process, dialog, file access, shell, self-updater.
std::vector<shell::PluginPtr> make_plugins();
// Decides every "plugin:…" call by the compiled-in capability grant; a grant
// that cannot be read refuses everything.
shell::PermissionCheck permission_check();

}  // namespace zorvs::lib
