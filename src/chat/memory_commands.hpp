// The memory chain's commands: the open session, anchoring, blocks and
// previews, block preferences and memory configuration, chain watchers.
#pragma once

#include "lib/commands.hpp"

#include <string_view>
#include <vector>

namespace zorvs::chat {

// The request a memory command would send, without sending it.
Result<lib::Forward::Request> build_memory_request(const shell::Invoke& call);

// The names this file answers.
const std::vector<std::string_view>& memory_command_names();

void register_memory_commands(lib::CommandRegistry& registry);

}  // namespace zorvs::chat
