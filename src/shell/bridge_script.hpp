#pragma once

#include <string>
#include <string_view>

namespace zorvs::shell {

// The page's private bridge, injected at document start into our own pages.
// The window's label is baked in so a page knows where it runs.
std::string bridge_script(std::string_view window_label);

// Name of the script message handler the bridge posts to.
inline constexpr const char* kMessageHandlerName = "zorvs";

}  // namespace zorvs::shell
