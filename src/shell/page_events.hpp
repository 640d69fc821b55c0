// Events a page emits, seen by the native program as well as by the pages
// that listen: the one way the page tells the native side something that is
// not a command (for example that its session ended).
#pragma once

#include <functional>
#include <string_view>

namespace zorvs::shell {

// What becomes of the page that emitted an event: it goes on, or its web
// process is ended and the window's start page loaded in a fresh one, so that
// nothing the page held (texts a script cannot wipe) outlives it.
enum class PageAfterEvent { Kept, Renewed };

using PageEventObserver = std::function<PageAfterEvent(std::string_view event)>;

// Set once at start-up, before any page runs.
void set_page_event_observer(PageEventObserver observer);
PageAfterEvent notify_page_event(std::string_view event);

// A window's page is gone: its main frame started a new load (a reload, the
// start page after a renewal) or its web process ended. Main thread.
using PageEndObserver = std::function<void(std::string_view window_label)>;
void set_page_end_observer(PageEndObserver observer);
void notify_page_end(std::string_view window_label);

}  // namespace zorvs::shell
