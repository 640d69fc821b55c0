#include "voice/visualizer.hpp"

#include "lib/local_commands.hpp"
#include "shell/app.hpp"
#include "shell/native_window.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

namespace zorvs::voice {
namespace {

// Runs `work` on the main loop and waits for its answer. A loop that has
// ended never runs it: the wait is bounded so the task is not stuck forever.
template <class T, class Work>
Result<T> on_main(Work work) {
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    shell::run_on_main([promise, work = std::move(work)]() mutable {
        try {
            promise->set_value(Result<T>(work()));
        } catch (const std::exception& e) {
            promise->set_value(fail(e.what()));
        }
    });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return fail("the window system does not answer");
    return future.get();
}

bool visualizer_exists() {
    auto exists = on_main<bool>([] { return shell::native_window(kVisualizerLabel) != nullptr; });
    return exists && exists.value();
}

// True when a close request went to an existing window.
Result<bool> request_close() {
    return on_main<bool>([] {
        GtkWindow* window = shell::native_window(kVisualizerLabel);
        if (!window) return false;
        gtk_window_close(window);
        return true;
    });
}

Result<std::vector<PhysicalMonitor>> list_monitors() {
    // The same list, in the same order, that get_available_monitors numbers from 1.
    return on_main<std::vector<PhysicalMonitor>>([]() -> Result<std::vector<PhysicalMonitor>> {
        std::vector<PhysicalMonitor> monitors;
        for (const lib::Monitor& m : TRY(lib::display_monitors()))
            monitors.push_back({m.x, m.y, m.width, m.height, static_cast<double>(m.scale)});
        return monitors;
    });
}

int logical(int physical, double scale) { return static_cast<int>(std::lround(physical / scale)); }

}  // namespace

LogicalPlacement visualizer_placement(const PhysicalMonitor& monitor) {
    const double scale = monitor.scale > 0 ? monitor.scale : 1.0;
    LogicalPlacement placement{logical(monitor.x, scale), logical(monitor.y, scale), logical(monitor.width, scale),
                               logical(monitor.height, scale)};
    if (monitor.x < 0) placement.width -= 3;
    return placement;
}

Status check_monitor_index(std::uint64_t index, std::size_t count) {
    if (index == 0 || index > count)
        return fail("Invalid monitor index: " + std::to_string(index) + " (valid range: 1-" + std::to_string(count) +
                    ")");
    return success();
}

Result<nlohmann::json> create_visualizer_window(std::uint64_t monitor_index) {
    // One window per label: the old one must be gone, not merely asked to go,
    // before the new one takes the label. A page that refuses to close keeps
    // it, and the creation below then reports the label in use.
    if (auto closing = request_close(); closing && closing.value()) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (visualizer_exists() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    auto monitors = list_monitors();
    if (!monitors) return fail("Failed to get monitors: " + monitors.error());
    TRY(check_monitor_index(monitor_index, monitors.value().size()));
    const PhysicalMonitor& monitor = monitors.value()[monitor_index - 1];
    const LogicalPlacement place = visualizer_placement(monitor);

    shell::WindowConfig config;
    config.label = kVisualizerLabel;
    config.url = "/visualizer";
    config.title = "Zorvs Visualizer";
    config.width = place.width;
    config.height = place.height;
    config.resizable = false;
    config.decorations = false;
    config.always_on_top = true;
    config.skip_taskbar = true;
    config.visible = false;
    Status created = on_main<Unit>([config, place]() -> Status {
        GtkWindow* window = TRY(shell::create_window(config));
        gtk_window_set_keep_below(window, FALSE);
        gtk_window_set_skip_pager_hint(window, TRUE);
        gtk_window_stick(window);
        // Shown without taking the focus from the chat; it may be focused later.
        gtk_window_set_focus_on_map(window, FALSE);
        gtk_window_set_accept_focus(window, TRUE);
        gtk_window_move(window, place.x, place.y);
        gtk_widget_show(GTK_WIDGET(window));
        return success();
    });
    if (!created) return fail("Failed to create visualizer window: " + created.error());

    // Window managers place a new window by their own rules first; moving it
    // again once it is mapped puts it where it belongs.
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)on_main<bool>([place] {
            GtkWindow* window = shell::native_window(kVisualizerLabel);
            if (window) gtk_window_move(window, place.x, place.y);
            return window != nullptr;
        });
    }
    return nlohmann::json{{"success", true},
                          {"message", "Visualizer window created on monitor " + std::to_string(monitor_index) +
                                          " at (" + std::to_string(monitor.x) + ", " + std::to_string(monitor.y) + ")"},
                          {"error", nullptr}};
}

Result<nlohmann::json> close_visualizer_window() {
    auto closed = request_close();
    if (!closed) return fail("Failed to close window: " + closed.error());
    return nlohmann::json{{"success", true},
                          {"message", closed.value() ? "Visualizer window closed" : "No visualizer window to close"},
                          {"error", nullptr}};
}

}  // namespace zorvs::voice
