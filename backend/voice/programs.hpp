// Helper programs of the voice area (espeak-ng, sox, pocketsphinx): started
// without a shell, their output collected, bounded in time and always reaped.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace zorvs::backend {

struct ProgramRun {
    int exit_code = -1;  // -1 when ended by a signal or killed at the deadline
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] looked up on PATH) with standard input on /dev/null.
// Fails only when the program cannot be started; "<name> is not installed"
// when it is not on PATH.
Result<ProgramRun> run_program(const std::vector<std::string>& argv, std::chrono::seconds timeout);

// The absolute path of a program on PATH, if any.
std::optional<std::filesystem::path> find_program(const std::string& name);

}  // namespace zorvs::backend
