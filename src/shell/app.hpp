// Our web-view application shell over GTK 3 and WebKitGTK: windows from the
// compiled configuration, the page scheme, the invoke bridge, events, the close
// hook and the exit request. It knows nothing of Zorvs' commands.
#pragma once

#include "shell/app_handle.hpp"
#include "shell/context.hpp"
#include "shell/invoke.hpp"
#include "shell/result.hpp"
#include "shell/scope.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorvs::shell {

class Application;

// A window looked up by label. Show and close go through the event loop, so
// they may be asked for from any thread; they fail once the loop has ended.
class WindowHandle {
public:
    virtual ~WindowHandle() = default;
    virtual const std::string& label() const = 0;
    virtual Status show() = 0;
    virtual Status close() = 0;
};
using WindowHandlePtr = std::shared_ptr<WindowHandle>;

enum class WindowEventKind { CloseRequested, Destroyed };

enum class RunEventKind { Ready, ExitRequested, Exit };

struct RunEvent {
    RunEventKind kind;
    // Only for ExitRequested: keeps the event loop running.
    std::function<void()> prevent_exit;
};

// A plug-in answers the page's "plugin:<name>|<command>" calls that the grant allows.
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    virtual void invoke(const std::string& command, Invoke call, AppHandlePtr app) = 0;
    // Script injected into every page at document start (after the bridge), if any.
    virtual std::string page_script() const { return {}; }
    // Called once when the application is built, before any window exists:
    // the context and the scopes the plug-ins share live as long as the application.
    virtual void setup(const Context& context, const Scopes& scopes) {
        (void)context;
        (void)scopes;
    }
};
using PluginPtr = std::unique_ptr<Plugin>;

// Decides whether a window's page may call a shell or plug-in command.
using PermissionCheck = std::function<bool(const std::string& window_label, const std::string& command)>;

// Returns false when the command is not one of the application's.
using InvokeHandler = std::function<bool(Invoke& call, const AppHandlePtr& app)>;
using SetupHook = std::function<Status(Application& app)>;
using WindowEventHandler = std::function<void(const std::string& label, WindowEventKind kind)>;
using RunEventCallback = std::function<void(const AppHandlePtr& app, RunEvent& event)>;

class Builder {
public:
    Builder();
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    Builder& plugin(PluginPtr plugin);
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHook hook);
    Builder& on_window_event(WindowEventHandler handler);
    Builder& permissions(PermissionCheck check);

    Result<std::unique_ptr<Application>> build(Context context);

private:
    friend class Application;
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

class Application {
public:
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    AppHandlePtr handle() const;
    // Main thread only (the setup hook runs there); nothing when no such window.
    WindowHandlePtr get_window(const std::string& label) const;
    // Main thread only: whether some window's page listens for this event now.
    bool page_listens(std::string_view event) const;
    // Runs the event loop; returns when it has ended.
    void run(RunEventCallback callback);

    struct Core;

private:
    friend class Builder;
    explicit Application(std::shared_ptr<Core> core);
    std::shared_ptr<Core> core_;
};

// Runs a function on the main loop; safe from any thread.
void run_on_main(std::function<void()> fn);

}  // namespace zorvs::shell
