/*
 * Assembles the shell, runs it and ends the process. run() wires the observers, plug-ins and
 * handlers into the builder, builds the context on a thread of its own and enters the event loop;
 * the setup hook then starts the background work and the splash hand-over. Side effects go through
 * StartupServices, which the callbacks hold as copies. Background services are stopped when "main"
 * is destroyed, or at loop exit if "main" is still there.
 */
#include "lib/startup.hpp"

#include "lib/session.hpp"
#include "shell/page_events.hpp"

#include "bridge/location.hpp"
#include "bridge/sidecar.hpp"  // start_sidecar_on_launch, stop_sidecar
#include "lib/dispatch.hpp"
#include "lib/shell_plugins.hpp"
#include "manifest.hpp"
#include "zorvs/stack_wipe.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace zorvs::lib {
namespace {
// The window whose page signs in.
constexpr std::string_view kMainWindow = "main";
}  // namespace

StartupServices StartupServices::real(SetupHooks hooks) {
    StartupServices s;
    s.cleanup_old_backend = [] { (void)bridge::cleanup_old_backend(); };
    s.start_sidecar_on_launch = bridge::start_sidecar_on_launch;
    s.get_bundled_backend_path = bridge::get_bundled_backend_path;
    s.stop_sidecar = bridge::stop_sidecar;
    s.hooks = std::move(hooks);
    s.spawn_thread = [](std::function<void()> body) {
        try {
            // The wiper is declared before the body runs, so its destructor works after the body
            // has returned and its stack frames are finished with.
            std::thread([body = std::move(body)] {
                WipeStackOnExit wipe;
                body();
            }).detach();
        } catch (const std::system_error& e) {
            std::fprintf(stderr, "failed to spawn a start-up thread: %s\n", e.what());
            std::abort();
        }
    };
    s.sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
    return s;
}

Status on_app_setup(shell::Application& app, const StartupServices& services) {
    return setup_with(
        app.handle(), [&app](const std::string& label) { return app.get_window(label); }, services);
}

namespace {

// The layout is asked for only when a domain's step depends on it.
class LayoutProbe {
public:
    explicit LayoutProbe(const StartupServices& services) : services_(services) {}
    bool admits(Layouts layouts) {
        if (layouts == Layouts::All) return true;
        // The first answer is kept, so one probe gives the same verdict throughout. No bundled
        // backend path means the development layout.
        if (!development_) development_ = !services_.get_bundled_backend_path();
        return *development_;
    }

private:
    const StartupServices& services_;
    std::optional<bool> development_;
};

// The point is compared before the layout, so a start belonging to the other point never causes
// the layout to be looked up.
void start_domain_work(const StartupServices& services, StartPoint point, LayoutProbe& layout) {
    for (const auto& start : services.hooks.starts())
        if (start.point == point && layout.admits(start.layouts)) services.spawn_thread(start.body);
}

}  // namespace

// The order matters: old backend files are cleaned up before anything starts, and domain work for
// BeforeBackend is launched ahead of the sidecar thread. A missing window fails the setup, but the
// threads launched up to then are detached and keep running.
Status setup_with(const shell::AppHandlePtr& handle, const WindowLookup& get_window, const StartupServices& services) {
    LayoutProbe layout(services);
    services.cleanup_old_backend();
    start_domain_work(services, StartPoint::BeforeBackend, layout);
    // The thread may outlive this call, so it takes copies of the start function and the handle
    // rather than a reference to services.
    services.spawn_thread([start = services.start_sidecar_on_launch, handle] { start(handle); });
    auto splash = get_window("splashscreen");
    if (!splash) return fail("window \"splashscreen\" is missing");
    auto main = get_window("main");
    if (!main) return fail("window \"main\" is missing");
    start_domain_work(services, StartPoint::AfterWindows, layout);
    // The hand-over sleeps, so it gets its own thread and setup returns at once; the lambda owns
    // its copies of both windows and of the services.
    services.spawn_thread([main, splash, services] { splash_handover(main, splash, services); });
    return success();
}

// Waits 1.5 seconds, then shows "main" before closing the splash. If showing fails, the splash
// stays open, so the user is not left without a window.
void splash_handover(shell::WindowHandlePtr main, shell::WindowHandlePtr splash, const StartupServices& services) {
    services.sleep(kSplashHandoverDelay);
    if (auto shown = main->show(); !shown) {
        std::fprintf(stderr, "failed to show the main window: %s\n", shown.error().c_str());
        return;
    }
    if (auto closed = splash->close(); !closed)
        std::fprintf(stderr, "failed to close the splash window: %s\n", closed.error().c_str());
}

void on_run_event(const shell::AppHandlePtr& app, shell::RunEvent& event, ExitState state,
                  const StartupServices& services) {
    // When "main" is already gone, its Destroyed event has run the stop, so it is not repeated
    // here.
    if (event.kind == shell::RunEventKind::Exit) {
        // "main" still up means its destruction never stopped the backend: the
        // loop ends under it (a signal on the sign-in screen, say).
        if (state.main_window_exists) stop_background_services(services);
        return;
    }
    if (event.kind != shell::RunEventKind::ExitRequested || !state.main_window_exists) return;
    // Only the signed-in page's exit flow answers the event; with nobody to
    // take it up, a prevented request would leave the process unable to end.
    if (!state.exit_flow_listens) return;
    // The request is held back first and then announced to the pages; from here the listening page
    // decides when the process ends.
    event.prevent_exit();
    app->emit(kExitEvent, nullptr);
}

// Stops the sidecar, then runs the steps for all layouts, and only then looks up the layout for
// the development ones. Steps therefore run by group: registered as All A, DevelopmentOnly B, All
// C, they run as A, C, B.
void stop_background_services(const StartupServices& services) {
    services.stop_sidecar();
    LayoutProbe layout(services);
    for (const auto& step : services.hooks.shutdown_steps())
        if (step.layouts == Layouts::All) step.body();
    if (!layout.admits(Layouts::DevelopmentOnly)) return;
    for (const auto& step : services.hooks.shutdown_steps())
        if (step.layouts == Layouts::DevelopmentOnly) step.body();
}

void on_main_window_event(const std::string& label, shell::WindowEventKind kind, const StartupServices& services) {
    if (kind != shell::WindowEventKind::Destroyed || label != "main") return;
    stop_background_services(services);
}

namespace {

// Lives on the stack of build_context_on_thread, which joins the thread before leaving, so the raw
// builder pointer stays valid. An empty result means failure.
struct ContextJob {
    const std::function<shell::Context()>* builder;
    std::optional<shell::Context> result;
};

void* build_context_thread(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        // An exception leaving a thread's entry function would terminate the process, so a throw
        // is turned into an empty result for the joining side to report.
        job->result = (*job->builder)();
    } catch (...) {
        job->result.reset();
    }
    return nullptr;
}

}  // namespace

// Uses pthreads directly because std::thread offers no way to set the stack size.
shell::Context build_context_on_thread(const std::function<shell::Context()>& builder) {
    ContextJob job{&builder, std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextThreadStack);
    pthread_t thread;
    if (int rc = pthread_create(&thread, &attributes, build_context_thread, &job); rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::abort();
    }
    // Linux limits thread names to 15 characters; this one has 13.
    pthread_setname_np(thread, "zorvs-context");
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    // Read only after the join, which makes the other thread's write visible here.
    if (!job.result) {
        std::fprintf(stderr, "the generated application context failed during its creation\n");
        std::fflush(stderr);
        std::exit(kContextFailureStatus);
    }
    return std::move(*job.result);
}

void run(const shell::AssetTable& assets, const CommandRegistry& commands, SetupHooks hooks) {
    // What this process and its web view store under the data and cache homes
    // (the page's storage, caches, cropped avatars) is the user's alone.
    ::umask(077);
    // A signed-out or locked page is replaced by a fresh one: the password,
    // the conversation and the keys its scripts held go with its process.
    shell::set_page_event_observer([](std::string_view event) {
        // The session is forgotten before the fresh page is asked for, so the new page cannot find
        // the old one's session.
        if (event != kSessionEndedEvent) return shell::PageAfterEvent::Kept;
        forget_session();
        return shell::PageAfterEvent::Renewed;
    });
    // A reloaded page, or one whose process ended, is signed in as nobody.
    shell::set_page_end_observer([](std::string_view window_label) {
        if (window_label == kMainWindow) forget_session();
    });
    const StartupServices services = StartupServices::real(std::move(hooks));
    // Asked from the shell's loop until the process ends.
    const auto dispatcher = std::make_shared<const Dispatcher>(commands);
    shell::Builder builder;
    for (auto& plugin : make_plugins()) builder.plugin(std::move(plugin));
    builder.invoke_handler(
        [dispatcher](shell::Invoke& call, const shell::AppHandlePtr& app) { return dispatcher->dispatch(call, app); });
    builder.setup([services](shell::Application& app) { return on_app_setup(app, services); });
    builder.on_window_event([services](const std::string& label, shell::WindowEventKind kind) {
        on_main_window_event(label, kind, services);
    });
    builder.permissions(permission_check());

    // Capturing assets by reference is enough, because the builder thread is joined before this
    // statement ends.
    shell::Context context = build_context_on_thread([&assets] { return manifest::build_app_context(assets); });
    auto app = builder.build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "error while building the application: %s\n", app.error().c_str());
        std::abort();
    }
    auto* application = app.value().get();
    application->run([application, services](const shell::AppHandlePtr& handle, shell::RunEvent& event) {
        // Taken anew for each event, since the window may go and listeners may change between two
        // events.
        const ExitState state{application->get_window("main") != nullptr, application->page_listens(kExitEvent)};
        on_run_event(handle, event, state, services);
    });
    std::fflush(stdout);
    // std::exit does not unwind this frame, so the application object the callbacks point to is
    // not destroyed on the way out.
    std::exit(0);
}

}  // namespace zorvs::lib
