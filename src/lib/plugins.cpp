/*
 * Supplies the shell with named plug-ins that reject each command they receive, and with a
 * permission rule that lets two windows call event commands and nothing else.
 */
#include "lib/plugins.hpp"

namespace zorvs::lib {
namespace {

// A registered plug-in whose commands are not available in this build yet.
class PendingPlugin final : public shell::Plugin {
public:
    explicit PendingPlugin(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    void invoke(const std::string& command, shell::Invoke call, shell::AppHandlePtr) override {
        // The text repeats the full command name: command "open" on plug-in "opener" gives
        // "plugin:opener|open is not available yet".
        call.resolver.reject("plugin:" + name_ + "|" + command + " is not available yet");
    }

private:
    std::string name_;
};

}  // namespace

std::vector<shell::PluginPtr> make_plugins() {
    std::vector<shell::PluginPtr> plugins;
    for (const char* name : {"opener", "process", "dialog", "fs", "shell", "updater"})
        plugins.push_back(std::make_unique<PendingPlugin>(name));
    return plugins;
}

shell::PermissionCheck permission_check() {
    return [](const std::string& window, const std::string& command) {
        // The prefix includes the bar, so "plugin:event|listen" matches while
        // "plugin:events|listen" does not. Both the prefix and the window name must fit.
        const bool event = command.rfind("plugin:event|", 0) == 0;
        return event && (window == "main" || window == "visualizer");
    };
}

}  // namespace zorvs::lib
