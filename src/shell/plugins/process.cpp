#include "shell/plugins/plugin_factories.hpp"
#include "zorvs/child_environment.hpp"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zorvs::shell::plugins {
namespace {

// The program to start again: the AppImage when we run from one (the running
// executable is then a mount that goes away), else our own executable as it was
// at start-up (an installed update replaces the file; /proc/self/exe would then
// name the deleted one).
std::string relaunch_target(const std::string& executable_at_start) {
    const char* appimage = g_getenv("APPIMAGE");
    if (appimage && *appimage) return appimage;
    return executable_at_start;
}

class ProcessPlugin final : public Plugin {
public:
    std::string name() const override { return "process"; }
    void setup(const Context&, const Scopes&) override {
        std::error_code ec;
        executable_ = std::filesystem::canonical("/proc/self/exe", ec).string();
    }

    void invoke(const std::string& command, Invoke call, AppHandlePtr) override {
        if (command == "restart") return restart(call);
        if (command == "exit") {
            auto code = read_optional_argument(call, "code", ArgKind::Integer32);
            if (!code) return call.resolver.reject(code.error());
            std::fflush(nullptr);
            _exit(code.value() ? code.value()->get<int>() : 0);
        }
        call.resolver.reject("Command plugin:process|" + command + " not found");
    }

private:
    void restart(Invoke& call) {
        std::string target = relaunch_target(executable_);
        if (target.empty()) return call.resolver.reject("Failed to restart: the executable is unknown");
        gchar* argv[] = {target.data(), nullptr};
        // The new instance puts the hook in place itself; an instrumented build
        // refuses any library loaded before its sanitizer's runtime.
        std::vector<std::string> environment = without_process_hook();
        std::vector<char*> envp = environment_pointers(environment);
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, argv, envp.data(), G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
            std::string message = error ? error->message : "the program did not start";
            if (error) g_error_free(error);
            return call.resolver.reject("Failed to restart: " + message);
        }
        // The new instance is on its way; this one ends at once, like the exit
        // command, so both never serve the user together for long.
        std::fflush(nullptr);
        _exit(0);
    }

    std::string executable_;
};

}  // namespace

PluginPtr make_process() { return std::make_unique<ProcessPlugin>(); }

}  // namespace zorvs::shell::plugins
