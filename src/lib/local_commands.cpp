/*
 * Answers commands inside the native process: a greeting, immediate exit, the monitor list,
 * opening a web address, and a few bridge queries. Handlers decode their arguments, do the work,
 * then resolve or reject the call. Monitor data is gathered on the main thread and formatted by
 * the waiting task, while an address must pass its checks before the opener starts. The
 * registration function at the end decides which handlers run on the dispatching thread.
 */
#include "lib/local_commands.hpp"

#include "bridge/diagnostics.hpp"
#include "bridge/location.hpp"
#include "lib/spawn.hpp"

#include <gdk/gdk.h>
#include <unistd.h>

#include <cstdio>
#include <future>

#ifndef ZORVS_OPENER_PROGRAM
// Used only when the build has not already defined another opener.
#define ZORVS_OPENER_PROGRAM "xdg-open"
#endif

namespace zorvs::lib {

void greet(shell::Invoke& call, const shell::AppHandlePtr&) {
    auto name = shell::text_argument(call, "name");
    if (!name) return call.resolver.reject(name.error());
    call.resolver.resolve("Hello, " + name.value() + "! You've been greeted from the native side of Zorvs.");
}

// The streams are flushed by hand because _exit skips the C library's own flush. The page gets no
// answer to this call.
void force_exit(shell::Invoke&, const shell::AppHandlePtr&) {
    std::fflush(stdout);
    std::fflush(stderr);
    // At once: no window closes and no destruction handler runs.
    _exit(0);
}

// Position decides both identity and rank: index 0 becomes id 1 and the primary monitor, index 1
// becomes id 2, "Monitor 2". Negative sizes are written as 0, but x and y keep their sign, since a
// monitor can sit left of or above the origin. An empty list gives an empty array. The names are
// fixed text and numbers, so nothing needs JSON escaping.
std::string monitors_reply(const std::vector<Monitor>& monitors) {
    std::string out = "{\"monitors\":[";
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& m = monitors[i];
        const std::string id = std::to_string(i + 1);
        if (i) out += ",";
        out += "{\"id\":" + id + ",\"name\":\"" + (i == 0 ? std::string("Monitor 1 (Primary)") : "Monitor " + id) +
               "\",\"width\":" + std::to_string(m.width < 0 ? 0 : m.width) +
               ",\"height\":" + std::to_string(m.height < 0 ? 0 : m.height) + ",\"x\":" + std::to_string(m.x) +
               ",\"y\":" + std::to_string(m.y) + ",\"is_primary\":" + (i == 0 ? "true" : "false") + "}";
    }
    return out + "]}";
}

Result<std::vector<Monitor>> display_monitors() {
    GdkDisplay* display = gdk_display_get_default();
    // GDK returns null when no default display is open; the caller turns this into a rejection.
    if (!display) return fail("no display");
    std::vector<Monitor> monitors;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        const int scale = gdk_monitor_get_scale_factor(monitor);
        // GDK reports geometry in application pixels, so position and size are both multiplied by
        // the scale: 1280 by 720 at scale 2 becomes 2560 by 1440, and an x of 1280 becomes 2560.
        monitors.push_back(
            {geometry.x * scale, geometry.y * scale, geometry.width * scale, geometry.height * scale, scale});
    }
    return monitors;
}

void get_available_monitors(shell::Invoke& call, const shell::AppHandlePtr&) {
    // The display belongs to the main thread; the task waits for its answer there.
    std::promise<Result<std::vector<Monitor>>> answer;
    auto future = answer.get_future();
    // The lambda refers to the promise in this frame, and the get() below blocks until an answer
    // is set. Registering the command as asynchronous keeps that wait off the dispatching thread.
    shell::run_on_main([&answer] { answer.set_value(display_monitors()); });
    auto monitors = future.get();
    if (!monitors) return call.resolver.reject("Failed to get monitors: " + monitors.error());
    call.resolver.resolve_json_text(monitors_reply(monitors.value()));
}

Status check_external_url(std::string_view url) {
    // A search from position 0 backwards can match only at the start, so this is a prefix test. It
    // is case-sensitive: a scheme in capitals is refused.
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        return fail("Invalid URL: must start with http:// or https://");
    // One listed character anywhere is enough to refuse, so a query such as ?x=1&y=2 fails because
    // of its ampersand.
    if (url.find_first_of("&|;`$\n\r") != std::string_view::npos)
        return fail("Invalid URL: contains potentially dangerous characters");
    return success();
}

void open_external_url(shell::Invoke& call, const shell::AppHandlePtr&) {
    auto url = shell::text_argument(call, "url");
    if (!url) return call.resolver.reject(url.error());
    if (auto checked = check_external_url(url.value()); !checked) return call.resolver.reject(checked.error());
    // One argument, no shell: the URL cannot become part of a command.
    if (auto opened = spawn_detached({ZORVS_OPENER_PROGRAM, {url.value()}, {}, std::nullopt, true}); !opened)
        return call.resolver.reject("Failed to open URL: " + opened.error());
    // True reports that the opener was started, not that a page was shown.
    call.resolver.resolve(true);
}

// Every name added here must also be in the command table, or building the dispatcher aborts. No
// binding is passed, so the default account check applies to all of them. The monitor query, the
// opener and the diagnostics run as tasks; the others hold the dispatching thread until they
// return.
void register_frame_commands(CommandRegistry& registry) {
    registry.add_synchronous("greet", greet);
    registry.add_synchronous("force_exit", force_exit);
    registry.add("get_available_monitors", get_available_monitors);
    registry.add("open_external_url", open_external_url);
    registry.add_synchronous("get_bundle_dir", [](shell::Invoke& call, const shell::AppHandlePtr&) {
        auto dir = bridge::get_bundle_dir();
        if (!dir) return call.resolver.reject(dir.error());
        call.resolver.resolve(dir.value());
    });
    registry.add_synchronous("is_heavy_bundle", [](shell::Invoke& call, const shell::AppHandlePtr&) {
        call.resolver.resolve(bridge::is_heavy_bundle());
    });
    registry.add_synchronous("get_backend_version", [](shell::Invoke& call, const shell::AppHandlePtr&) {
        call.resolver.resolve(bridge::get_backend_version());
    });
    registry.add_synchronous("cleanup_old_backend", [](shell::Invoke& call, const shell::AppHandlePtr&) {
        call.resolver.resolve(bridge::cleanup_old_backend());
    });
    registry.add("get_backend_diagnostics", [](shell::Invoke& call, const shell::AppHandlePtr&) {
        call.resolver.resolve(bridge::get_backend_diagnostics());
    });
}

}  // namespace zorvs::lib
