// Commands the frame answers itself, without the backend.
#pragma once

#include "lib/commands.hpp"
#include "shell/app.hpp"
#include "shell/result.hpp"

#include <string>
#include <string_view>

namespace zorvs::lib {

// The table's entries lib answers itself, added by the entry point with the
// domains' own: the frame's commands and the backend's maintenance and updates.
void register_frame_commands(CommandRegistry& registry);
void register_update_commands(CommandRegistry& registry);  // update_commands.cpp

void greet(shell::Invoke& call, const shell::AppHandlePtr& app);
void force_exit(shell::Invoke& call, const shell::AppHandlePtr& app);
void get_available_monitors(shell::Invoke& call, const shell::AppHandlePtr& app);
void open_external_url(shell::Invoke& call, const shell::AppHandlePtr& app);

// The URL checks, in their order; success means the opener may have it.
Status check_external_url(std::string_view url);

struct Monitor {
    int x, y, width, height;  // physical pixels
    int scale = 1;
};
// The display's monitors in the order it reports them. Main thread only.
Result<std::vector<Monitor>> display_monitors();
// The reply of get_available_monitors, compact, fields in their order.
std::string monitors_reply(const std::vector<Monitor>& monitors);

}  // namespace zorvs::lib
