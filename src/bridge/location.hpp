// Where the backend lives. Nothing is cached: every call looks at the disk again,
// so a backend added or removed while the application runs is seen at the next call.
#pragma once

#include "bridge/process.hpp"
#include "shell/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvs::bridge {

// Full path of the running executable, or the system's error text.
Result<std::filesystem::path> executable_path();

// Directory of the running executable, if it can be determined.
std::optional<std::filesystem::path> executable_dir();

// The record of one search for the packaged backend.
struct BackendDiagnostics {
    std::string exe_path;
    std::string exe_dir;
    std::string sidecar_name = "zorvs-backend";
    std::vector<std::string> paths_checked;
    std::optional<std::string> found_path;
    bool is_dev_mode = false;
    std::optional<bool> is_executable;  // only for the single-file form
};

struct BackendSearch {
    std::optional<std::filesystem::path> path;
    BackendDiagnostics diagnostics;
};

// The search for the packaged backend, with the record of what it examined.
BackendSearch get_bundled_backend_path_with_diagnostics();

// The packaged backend beside the executable; nothing marks the development layout.
std::optional<std::filesystem::path> get_bundled_backend_path();

// The development project directory (the one holding gui_bridge.py), or the
// executable's directory in the packaged layout.
std::filesystem::path get_python_project_path();

// The interpreter to run the development backend with, or "Python not found".
Result<std::string> find_python_path();

struct BackendCommand {
    ProcessDescription description;
    bool is_packaged = false;
};

// The packaged backend, or a Python interpreter for the development layout.
BackendCommand create_backend_command();

// A description the caller appends a backend command name and its arguments to:
// working directory set, HF_HOME for the packaged models, gui_bridge.py as first
// argument in the development layout ("Python bridge not found at: {}" without it).
Result<ProcessDescription> prepare_backend_command();

// A fresh path in the temporary directory; the file is not created. Create it
// with O_CREAT | O_EXCL (and mode 0600): the name is unique, not secret.
std::filesystem::path secure_temp_path(std::string_view prefix);

// Removes the backups a backend update left beside the executable. True when the
// executable's directory was found, whatever the removals did.
bool cleanup_old_backend();

// Makes the bridge take `path` as the running executable, so that tests can lay
// out a packaged backend (a fake) beside it. Only tests call this; nullopt goes
// back to /proc/self/exe.
void set_executable_path_for_testing(std::optional<std::filesystem::path> path);

}  // namespace zorvs::bridge
