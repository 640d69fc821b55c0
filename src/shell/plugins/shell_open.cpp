/*
 * Opens links for the page with the desktop's default handler. A call passes the argument reading,
 * the prefix check in shell_open_allowed and the refusal of a named program before anything is
 * started. The commands that would run or steer a program are recognised but answered as not
 * available.
 */
#include "shell/plugins/plugin_factories.hpp"

#include <regex>

namespace zorvs::shell::plugins {

bool shell_open_allowed(std::string_view target) {
    static const std::regex pattern(kShellOpenPattern);
    // The pattern is anchored at the start, and its closing .+ needs one more character after the
    // \w+: "tel:1" is refused, while "tel:12" passes because \w+ gives the 2 back.
    return std::regex_search(target.begin(), target.end(), pattern);
}

namespace {

class ShellPlugin final : public Plugin {
public:
    std::string name() const override { return "shell"; }

    void invoke(const std::string& command, Invoke call, AppHandlePtr) override {
        if (command != "open") {
            if (command == "execute" || command == "spawn" || command == "stdin_write" || command == "kill")
                return call.resolver.reject(not_available(name(), command));
            return call.resolver.reject("Command plugin:shell|" + command + " not found");
        }
        auto target = text_argument(call, "path");
        if (!target) return call.resolver.reject(target.error());
        auto with = optional_text_argument(call, "with");
        if (!with) return call.resolver.reject(with.error());
        if (!shell_open_allowed(target.value()))
            return call.resolver.reject("Scoped command argument at position 0 failed the validation " +
                                        std::string(kShellOpenPattern));
        // Only the desktop's default handler: a named program would let the page choose what runs.
        if (with.value()) return call.resolver.reject("opening with a named program is not allowed");
        if (auto opened = open_with_default_handler(target.value()); !opened)
            return call.resolver.reject("Failed to open " + target.value() + ": " + opened.error());
        call.resolver.resolve(nullptr);
    }
};

}  // namespace

PluginPtr make_shell() { return std::make_unique<ShellPlugin>(); }

}  // namespace zorvs::shell::plugins
