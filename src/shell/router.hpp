// The pure half of the invoke bridge: reading a page's call and routing it to
// the shell's own commands, the event module, a plug-in (through the grant) or
// the application's handler. No GTK here, so it is tested without a display;
// the glue hands it each message together with the window it came from.
#pragma once

#include "shell/app.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zorvs::shell {

struct PageCall {
    std::string command;
    nlohmann::json args = nlohmann::json::object();
};

// The text a page posts: {"cmd": "...", "args": {...}}. Refuses what is not
// such an object, and nesting too deep to copy safely, before anything is built.
Result<PageCall> parse_page_call(std::string_view text);

// What routing may do to the window a call came from.
class PageWindow {
public:
    virtual ~PageWindow() = default;
    virtual const std::string& label() const = 0;
    // The page answers close requests itself while it holds them.
    virtual void hold_close(bool hold) = 0;
    // Clears the pending close request; false when none was pending.
    virtual bool take_close_request() = 0;
    // The page agreed to the pending close: let the window go.
    virtual void close_now() = 0;
    // Ends the page's web process and loads the window's start page in a fresh
    // one, once the current call has been answered.
    virtual void renew_page() {}
};

// The events each window's page listens to, so the shell can tell whether a
// page will take up an event it sends. Main thread only.
class Listeners {
public:
    std::uint64_t add(const std::string& window_label, std::string event);
    void remove(const std::string& window_label, std::uint64_t id);
    // A page that navigates or a window that goes takes its listeners with it.
    void forget(const std::string& window_label);
    bool any_for(std::string_view event) const;

private:
    std::uint64_t next_id_ = 1;
    std::map<std::string, std::map<std::uint64_t, std::string>, std::less<>> by_window_;
};

class Router {
public:
    Router(std::vector<PluginPtr> plugins, InvokeHandler handler, PermissionCheck permissions);

    void route(PageWindow& window, Invoke call, const AppHandlePtr& app);

    std::vector<PluginPtr>& plugins() { return plugins_; }
    Listeners& listeners() { return listeners_; }
    const Listeners& listeners() const { return listeners_; }

private:
    void shell_command(PageWindow& window, Invoke& call);
    void event_command(PageWindow& window, const std::string& command, Invoke& call, const AppHandlePtr& app);

    std::vector<PluginPtr> plugins_;
    InvokeHandler handler_;
    PermissionCheck permissions_;
    Listeners listeners_;
};

}  // namespace zorvs::shell
