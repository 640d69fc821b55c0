/*
 * Keeps two process-wide observers under one mutex and forwards page events and page ends to them.
 * The notify functions copy the observer under the lock and call it after release, so an observer
 * that calls a setter does not deadlock.
 */
#include "shell/page_events.hpp"

#include <mutex>

namespace zorvs::shell {
namespace {

std::mutex g_mutex;
PageEventObserver g_observer;
PageEndObserver g_end_observer;

}  // namespace

void set_page_event_observer(PageEventObserver observer) {
    std::lock_guard lock(g_mutex);
    g_observer = std::move(observer);
}

PageAfterEvent notify_page_event(std::string_view event) {
    PageEventObserver observer;
    {
        std::lock_guard lock(g_mutex);
        observer = g_observer;
    }
    // With no observer set, the page is kept.
    return observer ? observer(event) : PageAfterEvent::Kept;
}

void set_page_end_observer(PageEndObserver observer) {
    std::lock_guard lock(g_mutex);
    g_end_observer = std::move(observer);
}

void notify_page_end(std::string_view window_label) {
    PageEndObserver observer;
    {
        std::lock_guard lock(g_mutex);
        observer = g_end_observer;
    }
    if (observer) observer(window_label);
}

}  // namespace zorvs::shell
