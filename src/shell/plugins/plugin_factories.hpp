// The shell's plug-ins. The application registers them in its own order; the
// core modules (app, window) are the shell's and always present.
#pragma once

#include "shell/app.hpp"

#include <string>
#include <string_view>

namespace zorvs::shell::plugins {

PluginPtr make_opener();
PluginPtr make_process();
PluginPtr make_dialog();
PluginPtr make_fs();
PluginPtr make_shell();
PluginPtr make_updater();

PluginPtr make_app_module();
PluginPtr make_window_module();

// The check the shell plug-in's open command applies to its target.
inline constexpr const char* kShellOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
bool shell_open_allowed(std::string_view target);

// Starts the desktop's default handler for a URL or path: detached, without a
// command shell, the target as one argument.
Status open_with_default_handler(const std::string& target);

// The answer of a known command that this build does not carry out.
std::string not_available(std::string_view plugin, std::string_view command);

}  // namespace zorvs::shell::plugins
