// The shell's own core modules that the grant hands out: the application's
// identity and the window getters. Setters and actions are not granted to any
// window, so they are not built.
#include "shell/native_window.hpp"
#include "shell/plugins/plugin_factories.hpp"

#include <glib.h>
#include <gtk/gtk.h>

namespace zorvs::shell::plugins {
namespace {

// Answers from strings that setup copies out of the context, so setup has to run before invoke;
// until then the replies would be empty strings. Each command is compared in turn and answered
// with an early return, and a name that matches none ends in the rejection at the bottom.
class AppModule final : public Plugin {
public:
    std::string name() const override { return "app"; }
    void setup(const Context& context, const Scopes&) override {
        version_ = context.version;
        // The package name wins; the product name stands in only when it is empty.
        name_ = context.package.name.empty() ? context.product_name : context.package.name;
        identifier_ = context.identifier;
    }
    void invoke(const std::string& command, Invoke call, AppHandlePtr) override {
        if (command == "version") return call.resolver.resolve(version_);
        if (command == "name") return call.resolver.resolve(name_);
        if (command == "identifier") return call.resolver.resolve(identifier_);
        // The shell is built with the application, so it carries the same version.
        if (command == "shell_version") return call.resolver.resolve(version_);
        if (command == "bundle_type") {
            // The AppImage runtime sets this variable. Unset and empty are treated alike and
            // answer with null.
            const char* appimage = g_getenv("APPIMAGE");
            return call.resolver.resolve(appimage && *appimage ? nlohmann::json("appimage") : nlohmann::json());
        }
        // These names are recognised but refused, so the page gets the not_available text instead
        // of "not found".
        if (command == "register_listener" || command == "remove_listener")
            return call.resolver.reject(not_available(name(), command));
        call.resolver.reject("Command plugin:app|" + command + " not found");
    }

private:
    std::string version_, name_, identifier_;
};

// A page's coordinate, clamped: a cast of 1e300 to int is undefined.
int pixel(const nlohmann::json& value) {
    // Needs a number, which the caller's Float check guarantees.
    const double v = value.get<double>();
    // Written as a negated comparison so that NaN, for which every comparison is false, also stops
    // here instead of reaching the cast. 12.9 passes both tests and is cut to 12.
    if (!(v > -1e9)) return -1000000000;
    if (!(v < 1e9)) return 1000000000;
    return static_cast<int>(v);
}

nlohmann::json size_of(int width, int height) { return {{"width", width}, {"height", height}}; }
nlohmann::json position_of(int x, int y) { return {{"x", x}, {"y", y}}; }

nlohmann::json monitor_json(GdkMonitor* monitor) {
    // No monitor becomes JSON null, so callers can pass on GDK's result unchecked.
    if (!monitor) return nullptr;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // GDK measures in logical pixels; a monitor of 1920 x 1080 at scale 2 is reported as 3840 x
    // 2160.
    const int scale = gdk_monitor_get_scale_factor(monitor);
    // The model may be null, and building a JSON string from a null pointer is undefined, hence
    // the test below.
    const char* model = gdk_monitor_get_model(monitor);
    return {{"name", model ? nlohmann::json(model) : nlohmann::json()},
            {"size", size_of(area.width * scale, area.height * scale)},
            {"position", position_of(area.x * scale, area.y * scale)},
            {"scaleFactor", scale}};
}

bool has_state(GtkWindow* window, GdkWindowState state) {
    // A window that is not realized has no GdkWindow yet; each state then reads as false.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk && (gdk_window_get_state(gdk) & state);
}

// Sizes and positions in physical pixels, as the page's callers expect.
class WindowModule final : public Plugin {
public:
    std::string name() const override { return "window"; }

    // Works in two stages. Commands about the display or the list of windows are answered first
    // and do not need the target window to exist; the others look the window up and are rejected
    // if it is missing. native_window and the GTK calls belong to the main thread, so this must
    // run there.
    void invoke(const std::string& command, Invoke call, AppHandlePtr) override {
        // Read before any command is compared, so a label of the wrong type rejects even commands
        // that make no use of it.
        auto label = optional_text_argument(call, "label");
        if (!label) return call.resolver.reject(label.error());
        // An absent or null label means the window the call came from.
        const std::string target = label.value().value_or(call.window_label);
        if (command == "get_all_windows") return call.resolver.resolve(window_labels());
        GdkDisplay* display = gdk_display_get_default();
        if (command == "available_monitors") {
            nlohmann::json out = nlohmann::json::array();
            // Without a display the loop does not start and the reply is an empty array.
            for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
                out.push_back(monitor_json(gdk_display_get_monitor(display, i)));
            return call.resolver.resolve(out);
        }
        if (command == "primary_monitor")
            return call.resolver.resolve(display ? monitor_json(gdk_display_get_primary_monitor(display)) : nullptr);
        if (command == "cursor_position") {
            // Display, seat and pointer may each be missing; a null is carried down the chain to
            // the single test below.
            GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (!pointer) return call.resolver.reject("no pointer device");
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            return call.resolver.resolve(position_of(x, y));
        }
        if (command == "monitor_from_point") {
            auto x = read_argument(call, "x", ArgKind::Float);
            auto y = read_argument(call, "y", ArgKind::Float);
            // If both coordinates are bad, the error for x is the one reported.
            if (!x) return call.resolver.reject(x.error());
            if (!y) return call.resolver.reject(y.error());
            return call.resolver.resolve(
                display ? monitor_json(gdk_display_get_monitor_at_point(display, pixel(x.value()), pixel(y.value())))
                        : nullptr);
        }

        GtkWindow* window = native_window(target);
        if (!window) return call.resolver.reject("window not found");
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
        // GTK returns null for a window without a title; the page gets an empty string.
        if (command == "title")
            return call.resolver.resolve(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
        // gboolean is an int, so without the bool conversion the reply would be the number 1 or 0
        // instead of true or false.
        if (command == "is_visible") return call.resolver.resolve(bool(gtk_widget_get_visible(GTK_WIDGET(window))));
        if (command == "is_maximized") return call.resolver.resolve(bool(gtk_window_is_maximized(window)));
        if (command == "is_minimized") return call.resolver.resolve(has_state(window, GDK_WINDOW_STATE_ICONIFIED));
        if (command == "is_fullscreen") return call.resolver.resolve(has_state(window, GDK_WINDOW_STATE_FULLSCREEN));
        if (command == "is_focused") return call.resolver.resolve(bool(gtk_window_is_active(window)));
        if (command == "is_decorated") return call.resolver.resolve(bool(gtk_window_get_decorated(window)));
        if (command == "is_resizable") return call.resolver.resolve(bool(gtk_window_get_resizable(window)));
        // Gives the same answer as is_resizable, matching internal_toggle_maximize, which acts
        // only on resizable windows.
        if (command == "is_maximizable") return call.resolver.resolve(bool(gtk_window_get_resizable(window)));
        // A fixed answer, yet it comes after the lookup, so an unknown label is still rejected.
        if (command == "is_minimizable" || command == "is_closable") return call.resolver.resolve(true);
        if (command == "is_enabled") return call.resolver.resolve(bool(gtk_widget_get_sensitive(GTK_WIDGET(window))));
        if (command == "is_always_on_top") return call.resolver.resolve(has_state(window, GDK_WINDOW_STATE_ABOVE));
        if (command == "scale_factor") return call.resolver.resolve(double(scale));
        if (command == "inner_size" || command == "outer_size") {
            GtkAllocation inner;
            gtk_widget_get_allocation(GTK_WIDGET(window), &inner);
            // Starts from the widget's own size, which outer_size replaces with the frame's only
            // if a GdkWindow exists. An 800 x 600 allocation at scale 2 is answered as 1600 x
            // 1200.
            int width = inner.width, height = inner.height;
            if (command == "outer_size") {
                if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
                    GdkRectangle frame;
                    gdk_window_get_frame_extents(gdk, &frame);
                    width = frame.width;
                    height = frame.height;
                }
            }
            return call.resolver.resolve(size_of(width * scale, height * scale));
        }
        if (command == "inner_position" || command == "outer_position") {
            // Stays at 0, 0 for a window that is not realized.
            int x = 0, y = 0;
            if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
                if (command == "outer_position") {
                    // The frame extents include the window manager's decorations, while the origin
                    // used for inner_position is that of the window's content.
                    GdkRectangle frame;
                    gdk_window_get_frame_extents(gdk, &frame);
                    x = frame.x;
                    y = frame.y;
                } else {
                    gdk_window_get_origin(gdk, &x, &y);
                }
            }
            return call.resolver.resolve(position_of(x * scale, y * scale));
        }
        if (command == "current_monitor") {
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
            return call.resolver.resolve(gdk && display ? monitor_json(gdk_display_get_monitor_at_window(display, gdk))
                                                        : nullptr);
        }
        if (command == "theme") {
            // Must be a gboolean: g_object_get writes a whole int through this pointer, more than
            // a C++ bool holds. The closing nullptr ends its argument list.
            gboolean dark = FALSE;
            g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
            return call.resolver.resolve(dark ? "dark" : "light");
        }
        // Changes the window instead of only reading it. On a window that is not resizable it does
        // nothing, and the page gets null either way.
        if (command == "internal_toggle_maximize") {
            if (gtk_window_get_resizable(window)) {
                if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
                else gtk_window_maximize(window);
            }
            return call.resolver.resolve(nullptr);
        }
        // Command "foo" gives "Command plugin:window|foo not found".
        call.resolver.reject("Command plugin:window|" + command + " not found");
    }
};

}  // namespace

PluginPtr make_app_module() { return std::make_unique<AppModule>(); }
PluginPtr make_window_module() { return std::make_unique<WindowModule>(); }

}  // namespace zorvs::shell::plugins
