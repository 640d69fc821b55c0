#include "lib/startup.hpp"

#include "bridge/location.hpp"
#include "bridge/sidecar.hpp"  // start_sidecar_on_launch, stop_sidecar
#include "lib/dispatch.hpp"
#include "lib/plugins.hpp"
#include "manifest.hpp"
#include "models/ollama_autostart.hpp"
#include "voice/dev_tts.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace zorvs::lib {

StartupServices StartupServices::real() {
    StartupServices s;
    s.cleanup_old_backend = [] { (void)bridge::cleanup_old_backend(); };
    s.auto_start_ollama = models::auto_start_ollama;
    s.start_sidecar_on_launch = bridge::start_sidecar_on_launch;
    s.get_bundled_backend_path = bridge::get_bundled_backend_path;
    s.start_dev_tts_server = voice::start_dev_tts_server;
    s.stop_sidecar = bridge::stop_sidecar;
    s.stop_dev_tts_servers = voice::stop_dev_tts_servers;
    s.spawn_thread = [](std::function<void()> body) {
        try {
            std::thread(std::move(body)).detach();
        } catch (const std::system_error& e) {
            std::fprintf(stderr, "failed to spawn a start-up thread: %s\n", e.what());
            std::abort();
        }
    };
    s.sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
    return s;
}

Status on_app_setup(shell::Application& app, const StartupServices& services) {
    return setup_with(app.handle(), [&app](const std::string& label) { return app.get_window(label); }, services);
}

Status setup_with(const shell::AppHandlePtr& handle, const WindowLookup& get_window, const StartupServices& services) {
    services.cleanup_old_backend();
    services.spawn_thread(services.auto_start_ollama);
    services.spawn_thread([start = services.start_sidecar_on_launch, handle] { start(handle); });
    auto splash = get_window("splashscreen");
    if (!splash) return fail("window \"splashscreen\" is missing");
    auto main = get_window("main");
    if (!main) return fail("window \"main\" is missing");
    if (!services.get_bundled_backend_path()) services.spawn_thread(services.start_dev_tts_server);
    services.spawn_thread([main, splash, services] { splash_handover(main, splash, services); });
    return success();
}

void splash_handover(shell::WindowHandlePtr main, shell::WindowHandlePtr splash, const StartupServices& services) {
    services.sleep(kSplashHandoverDelay);
    if (auto shown = main->show(); !shown) {
        std::fprintf(stderr, "failed to show the main window: %s\n", shown.error().c_str());
        return;
    }
    if (auto closed = splash->close(); !closed)
        std::fprintf(stderr, "failed to close the splash window: %s\n", closed.error().c_str());
}

void on_run_event(const shell::AppHandlePtr& app, shell::RunEvent& event, bool main_window_exists) {
    if (event.kind != shell::RunEventKind::ExitRequested || !main_window_exists) return;
    event.prevent_exit();
    app->emit("app-exit-requested", nullptr);
}

void on_main_window_event(const std::string& label, shell::WindowEventKind kind, const StartupServices& services) {
    if (kind != shell::WindowEventKind::Destroyed || label != "main") return;
    services.stop_sidecar();
    if (services.get_bundled_backend_path()) return;
    services.stop_dev_tts_servers();
}

namespace {

struct ContextJob {
    const std::function<shell::Context()>* builder;
    std::optional<shell::Context> result;
};

void* build_context_thread(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->result = (*job->builder)();
    } catch (...) {
        job->result.reset();
    }
    return nullptr;
}

}  // namespace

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
    pthread_setname_np(thread, "zorvs-context");
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    if (!job.result) {
        std::fprintf(stderr, "the generated application context failed during its creation\n");
        std::fflush(stderr);
        std::exit(kContextFailureStatus);
    }
    return std::move(*job.result);
}

void run(const shell::AssetTable& assets) {
    const StartupServices services = StartupServices::real();
    shell::Builder builder;
    for (auto& plugin : make_plugins()) builder.plugin(std::move(plugin));
    builder.invoke_handler(dispatch_command);
    builder.setup([services](shell::Application& app) { return on_app_setup(app, services); });
    builder.on_window_event([services](const std::string& label, shell::WindowEventKind kind) {
        on_main_window_event(label, kind, services);
    });
    builder.permissions(permission_check());

    shell::Context context = build_context_on_thread([&assets] { return manifest::build_app_context(assets); });
    auto app = builder.build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "error while building the application: %s\n", app.error().c_str());
        std::abort();
    }
    auto* application = app.value().get();
    application->run([application](const shell::AppHandlePtr& handle, shell::RunEvent& event) {
        on_run_event(handle, event, application->get_window("main") != nullptr);
    });
    std::fflush(stdout);
    std::exit(0);
}

}  // namespace zorvs::lib
