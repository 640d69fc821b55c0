// The wallet's one-shot backend runs (scan and public-key lookup): a process
// of their own, arguments on the command line, one JSON document on output.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace zorvs::wallet {

inline constexpr const char* kOneShotTimedOut = "Operation timed out. Please try again.";
// A scan reads the chain for every token of an address; a minute and a half
// covers a slow server, and a hung run is killed after it.
inline constexpr std::chrono::seconds kOneShotLimit{90};

// Runs the backend once with `args` and an empty standard input, and returns
// its standard output when it exited normally with code 0.
Result<std::string> run_one_shot(const std::vector<std::string>& args, std::chrono::seconds limit = kOneShotLimit);

}  // namespace zorvs::wallet
