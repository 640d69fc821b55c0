// The process from its entry to its end: assembling the shell, the setup hook
// with its background starts, the splash hand-over and the native half of the
// exit protocol.
#pragma once

#include "lib/commands.hpp"
#include "lib/setup_hooks.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <filesystem>

namespace zorvs::lib {

// What the setup hook and the window handler start; replaced in tests.
struct StartupServices {
    std::function<void()> cleanup_old_backend;
    std::function<void(shell::AppHandlePtr)> start_sidecar_on_launch;
    std::function<std::optional<std::filesystem::path>()> get_bundled_backend_path;
    std::function<void()> stop_sidecar;
    // What the domains add: the model server's start, the development speech server's start and stop.
    SetupHooks hooks;
    // Starts a detached thread; start-up stops with a fatal error when it cannot.
    std::function<void(std::function<void()>)> spawn_thread;
    std::function<void(std::chrono::nanoseconds)> sleep;

    static StartupServices real(SetupHooks hooks);
};

inline constexpr std::chrono::nanoseconds kSplashHandoverDelay = std::chrono::seconds(1) +
                                                                 std::chrono::nanoseconds(500'000'000);
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
inline constexpr int kContextFailureStatus = 101;
inline constexpr const char* kExitEvent = "app-exit-requested";

// What an exit request is decided on.
struct ExitState {
    bool main_window_exists;
    // Some page listens for the exit event, so an exit flow will take the request up.
    bool exit_flow_listens;
};

Status on_app_setup(shell::Application& app, const StartupServices& services);
// The same, over a window look-up, so the order can be checked without a display.
using WindowLookup = std::function<shell::WindowHandlePtr(const std::string& label)>;
Status setup_with(const shell::AppHandlePtr& handle, const WindowLookup& get_window, const StartupServices& services);
void splash_handover(shell::WindowHandlePtr main, shell::WindowHandlePtr splash, const StartupServices& services);
// An exit request is prevented and sent to the pages only while "main" exists
// and a page's exit flow listens for it; otherwise the loop ends, and the
// backend is stopped on the way out as when "main" is destroyed.
void on_run_event(const shell::AppHandlePtr& app, shell::RunEvent& event, ExitState state,
                  const StartupServices& services);
void on_main_window_event(const std::string& label, shell::WindowEventKind kind, const StartupServices& services);
// Stops the backend and, in the development layout, the helper servers.
void stop_background_services(const StartupServices& services);

// Builds the context on its own thread with an 8 MiB stack and joins it. A
// builder that fails ends the process with status 101.
shell::Context build_context_on_thread(const std::function<shell::Context()>& builder);

// The whole start, over what the entry point composed: every domain's
// commands and start-up work. Never returns.
[[noreturn]] void run(const shell::AssetTable& assets, const CommandRegistry& commands, SetupHooks hooks);

}  // namespace zorvs::lib
