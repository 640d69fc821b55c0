#include "shell/page_events.hpp"

#include <mutex>

namespace zorvs::shell {
namespace {

std::mutex g_mutex;
PageEventObserver g_observer;

}  // namespace

void set_page_event_observer(PageEventObserver observer) {
    std::lock_guard lock(g_mutex);
    g_observer = std::move(observer);
}

void notify_page_event(std::string_view event) {
    PageEventObserver observer;
    {
        std::lock_guard lock(g_mutex);
        observer = g_observer;
    }
    if (observer) observer(event);
}

}  // namespace zorvs::shell
