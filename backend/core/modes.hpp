// The two ways the native side runs the backend: a persistent server speaking
// JSON lines, and a one-shot run per command.
#pragma once

#include <string>
#include <vector>

#include "core/registry.hpp"
#include "core/request_log.hpp"

namespace zorvs::backend {

// Serves request lines read from `input_fd` until the shutdown line or the end
// of input, then waits for the requests still running. Returns the exit status.
int run_server(const CommandRegistry& registry, const Context& context, RequestLog& log, int input_fd, int output_fd);

// Runs one command: secrets as one JSON line on `input_fd`, the result as one
// JSON document on `output_fd`, a failure as a non-zero status with the
// reason on standard error. Returns the exit status.
int run_one_shot(const CommandRegistry& registry, const Context& context, RequestLog& log, const std::string& command,
                 std::vector<std::string> args, int input_fd, int output_fd);

}  // namespace zorvs::backend
