// Events a page emits, seen by the native program as well as by the pages
// that listen: the one way the page tells the native side something that is
// not a command (for example that its session ended).
#pragma once

#include <functional>
#include <string_view>

namespace zorvs::shell {

using PageEventObserver = std::function<void(std::string_view event)>;

// Set once at start-up, before any page runs.
void set_page_event_observer(PageEventObserver observer);
void notify_page_event(std::string_view event);

}  // namespace zorvs::shell
