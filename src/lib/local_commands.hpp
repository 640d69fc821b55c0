// Commands the frame answers itself, without the backend.
#pragma once

#include "shell/app.hpp"

namespace zorvs::lib {

void greet(shell::Invoke& call, const shell::AppHandlePtr& app);
void force_exit(shell::Invoke& call, const shell::AppHandlePtr& app);

}  // namespace zorvs::lib
