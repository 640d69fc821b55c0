// What the front end may learn about the installed backend without asking it.
#pragma once

#include "shell/result.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace zorvs::bridge {

// The search for the packaged backend and a bounded "--version" run of what it
// found, as one JSON object with its members in ascending key order.
nlohmann::json get_backend_diagnostics();

// True when the packaged backend is installed in its directory form.
bool is_heavy_bundle();

// The packaged backend's VERSION text, trimmed, or "0.0.0".
std::string get_backend_version();

// The directory that holds the running executable.
Result<std::string> get_bundle_dir();

}  // namespace zorvs::bridge
