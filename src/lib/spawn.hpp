// Starting helper programs that the application never waits for.
#pragma once

#include "shell/result.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorvs::lib {

struct DetachedProcess {
    std::string program;  // a path, or a name looked up on PATH
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // added to the inherited environment
    std::optional<std::string> working_dir;
    bool discard_output = true;  // standard output and error to the null device
};

// Starts the program without a shell and without waiting; it is reaped without
// us, so no zombie is left behind. The error is the system's text.
Status spawn_detached(const DetachedProcess& process);

}  // namespace zorvs::lib
