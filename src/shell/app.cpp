#include "shell/app.hpp"

// The GTK and WebKit glue of the shell: windows, the page scheme, script
// messages and signals. Routing a call is the router's; automation support
// lives in automation.cpp, built only with the automation option.
#include "shell/acl.hpp"
#include "shell/asset_protocol.hpp"
#include "shell/automation.hpp"
#include "shell/bridge_script.hpp"
#include "shell/caret_rest.hpp"
#include "shell/native_window.hpp"
#include "shell/media_permission.hpp"
#include "shell/page_events.hpp"
#include "shell/page_scheme.hpp"
#include "shell/plugins/plugin_factories.hpp"
#include "shell/router.hpp"
#include "shell/wipe.hpp"
#include "zorvs/child_environment.hpp"
#include "zorvs/stack_wipe.hpp"

#include <glib-unix.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace zorvs::shell {
namespace {

// Runs work from a GLib callback: nothing thrown may unwind into GTK or WebKit.
void guarded(const char* what, const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[shell] %s failed: %s\n", what, e.what());
    } catch (...) {
        std::fprintf(stderr, "[shell] %s failed\n", what);
    }
}

// WebKit hands a page's call over, and takes an answer on, in frames above our
// callbacks: once the loop is idle again, the stack below its dispatch goes too.
void wipe_main_stack_when_idle() {
    static std::atomic<bool> scheduled{false};
    if (scheduled.exchange(true)) return;
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer) -> gboolean {
            scheduled.store(false);
            wipe_stack_below();
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

}  // namespace

void run_on_main(std::function<void()> fn) {
    wipe_main_stack_when_idle();
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            // Answers and events pass through here with the page's text in them.
            WipeStackOnExit wipe;
            guarded("a main-loop task", *static_cast<std::function<void()>*>(p));
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

struct Builder::Parts {
    std::vector<PluginPtr> plugins;
    InvokeHandler invoke_handler;
    SetupHook setup;
    std::vector<WindowEventHandler> window_handlers;
    PermissionCheck permissions;
};

namespace {

constexpr const char* kPageScheme = "zorvs";
constexpr const char* kWebExtensionFolder = "zorvs-web-extension";
constexpr const char* kWebExtensionFile = "libzorvs-web-extension.so";
constexpr const char* kProcessHookFolder = "zorvs-process-hook";
constexpr const char* kProcessHookFile = "libzorvs-not-dumpable.so";
constexpr const char* kPageOrigin = "zorvs://localhost";

struct WindowState final : PageWindow {
    std::string name;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool holding_close = false;  // the page answers close requests itself
    bool close_pending = false;  // a close request was sent to the page and not yet answered
    bool closing = false;        // the page confirmed: let the close through
    // WebKit asks for a drag's data while it merely passes over the view; only
    // a drop hands the files to the page.
    bool dropping = false;

    const std::string& label() const override { return name; }
    void hold_close(bool hold) override { holding_close = hold; }
    bool take_close_request() override { return std::exchange(close_pending, false); }
    void close_now() override {
        closing = true;
        if (window) gtk_window_close(GTK_WINDOW(window));
    }
    void renew_page() override;
    std::string start_uri;
};

struct Renewal {
    WebKitWebView* view;
    std::string uri;
};

// After the emitting call's answer has gone out (both run on the main loop, the
// answer first): the old process and every copy its page made go at once; the
// new page starts in a process of its own.
void WindowState::renew_page() {
    if (!view || closing) return;
    auto* renewal = new Renewal{WEBKIT_WEB_VIEW(g_object_ref(view)), start_uri};
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto* r = static_cast<Renewal*>(data);
            // WebKit ends the automation session of a driven page whose process
            // is ended: a test build's driven window only loads the start page
            // anew, unless the test asks for the shipped behaviour.
            bool end_process = !webkit_web_view_is_controlled_by_automation(r->view);
#ifdef ZORVS_AUTOMATION
            end_process = end_process || automation::ends_driven_page();
#endif
            if (end_process) webkit_web_view_terminate_web_process(r->view);
            webkit_web_view_load_uri(r->view, r->uri.c_str());
            return G_SOURCE_REMOVE;
        },
        renewal,
        [](gpointer data) {
            auto* r = static_cast<Renewal*>(data);
            g_object_unref(r->view);
            delete r;
        });
}

}  // namespace

struct Application::Core : AppHandle, std::enable_shared_from_this<Application::Core> {
    Context context;
    Builder::Parts parts;
    GMainLoop* loop = nullptr;
    std::atomic<bool> loop_ended{false};
    WebKitWebContext* web = nullptr;
    std::map<std::string, WindowState*> windows;  // main thread only
    std::unique_ptr<Router> router;               // main thread only
    RunEventCallback run_callback;
    std::string page_scripts;
    Scopes scopes;  // shared by the plug-ins, the asset protocol and file drops

    // ---- AppHandle, callable from any thread ----
    void emit(std::string_view event, const nlohmann::json& payload) override {
        deliver(std::nullopt, std::string(event), payload);
    }
    void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override {
        deliver(std::string(label), std::string(event), payload);
    }

    void deliver(std::optional<std::string> label, std::string event, const nlohmann::json& payload) {
        if (loop_ended) return;
        std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        auto self = shared_from_this();
        run_on_main([self, label = std::move(label), event = std::move(event), text = std::move(text)] {
            for (auto& [name, w] : self->windows) {
                if (label && *label != name) continue;
                if (w->view) send_event(w->view, event, text);
            }
        });
    }

    static void send_event(WebKitWebView* view, const std::string& event, const std::string& payload_text) {
        // Values travel as arguments, never spliced into script source.
        GVariantDict d;
        g_variant_dict_init(&d, nullptr);
        g_variant_dict_insert(&d, "event", "s", event.c_str());
        g_variant_dict_insert(&d, "payload", "s", payload_text.c_str());
        webkit_web_view_call_async_javascript_function(
            view, "if (window.__ZORVS_DELIVER__) window.__ZORVS_DELIVER__(event, payload);", -1, g_variant_dict_end(&d),
            nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer) {
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result,
                                                                                        &error);
                if (error) g_error_free(error);  // a page that went away misses the event
                if (value) g_object_unref(value);
            },
            nullptr);
    }

    // ---- exit request ----
    void request_exit() {
        bool prevented = false;
        RunEvent event{RunEventKind::ExitRequested, [&prevented] { prevented = true; }};
        if (run_callback) guarded("the exit request", [&] { run_callback(shared_from_this(), event); });
        if (prevented) return;
        finish();
    }

    void finish() {
        if (loop_ended.exchange(true)) return;
        RunEvent event{RunEventKind::Exit, {}};
        if (run_callback) guarded("the exit event", [&] { run_callback(shared_from_this(), event); });
        if (loop) g_main_loop_quit(loop);
    }

    void notify_window(const std::string& label, WindowEventKind kind) {
        for (auto& handler : parts.window_handlers) guarded("a window-event handler", [&] { handler(label, kind); });
    }

    // ---- invoke ----
    void handle_message(WindowState* w, JSCValue* value, WebKitScriptMessageReply* reply) {
        const char* uri = w->view ? webkit_web_view_get_uri(w->view) : nullptr;
        if (!uri || !g_str_has_prefix(uri, (std::string(kPageOrigin) + "/").c_str())) {
            webkit_script_message_reply_return_error_message(reply,
                                                             "calls are accepted only from the application's pages");
            return;
        }
        if (!jsc_value_is_string(value)) {
            webkit_script_message_reply_return_error_message(reply, "malformed call");
            return;
        }
        // The message may carry a password: its text is wiped before it is freed,
        // and the parsed call is the only copy left (wiped when the call is done).
        char* raw = jsc_value_to_string(value);
        auto message = parse_page_call(raw ? std::string_view(raw) : std::string_view());
        if (raw) wipe_bytes(raw, std::strlen(raw));
        g_free(raw);
        if (!message) {
            webkit_script_message_reply_return_error_message(reply, message.error().c_str());
            return;
        }

        JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
        webkit_script_message_reply_ref(reply);
        Invoke call;
        call.command = std::move(message.value().command);
        call.args = std::move(message.value().args);
        call.window_label = w->name;
        // The reply object belongs to the main thread; answers from tasks hop there.
        call.resolver = Resolver([reply, js](std::string text) {
            run_on_main([reply, js, text = std::move(text)]() mutable {
                JSCValue* answer = jsc_value_new_string(js, text.c_str());
                wipe_text(text);  // a reply may carry a revealed key or a chat reply
                webkit_script_message_reply_return_value(reply, answer);
                g_object_unref(answer);
                webkit_script_message_reply_unref(reply);
                g_object_unref(js);
            });
        });
        // Nothing thrown may unwind into WebKit: a handler's fault rejects the call.
        Resolver resolver = call.resolver;
        try {
            router->route(*w, std::move(call), shared_from_this());
        } catch (const std::exception& e) {
            resolver.reject(std::string("internal error: ") + e.what());
        } catch (...) {
            resolver.reject("internal error");
        }
    }

    // ---- windows ----
    void create_window(const WindowConfig& config);
};

namespace {

Application::Core* core_of(gpointer data) { return static_cast<Application::Core*>(data); }

struct WindowSignalData {
    Application::Core* core;
    WindowState* state;
};

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* core = core_of(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto page = serve_page(*core->context.assets, path ? path : "/", core->context.csp);
    if (!page) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path ? path : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // No copy of the body: a stored file is served from the static table, a
    // decoded one hands its buffer over to the stream.
    GBytes* bytes = nullptr;
    const gint64 length = static_cast<gint64>(page->content().size());
    if (page->stored) {
        bytes = g_bytes_new_static(page->stored->data(), page->stored->size());
    } else {
        auto* body = new std::string(std::move(page->body));
        bytes = g_bytes_new_with_free_func(
            body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    }
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Content-Type must be repeated here: these headers replace the one set above,
    // and WebKit refuses a style sheet without it.
    soup_message_headers_append(headers, "Content-Type", page->content_type.c_str());
    if (page->csp) soup_message_headers_append(headers, "Content-Security-Policy", page->csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The microphone is granted to our own pages only; every other request
// (camera, location, notifications, device lists...) is refused.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    bool allow = false;
    guarded("permission request", [&] {
        if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return;
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        const char* uri = webkit_web_view_get_uri(view);
        allow = allows_capture({uri ? uri : "", webkit_user_media_permission_is_for_audio_device(media) != FALSE,
                                webkit_user_media_permission_is_for_video_device(media) != FALSE},
                               kPageOrigin);
    });
    if (allow) webkit_permission_request_allow(request);
    else webkit_permission_request_deny(request);
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string prefix = std::string(kPageOrigin) + "/";
    if (uri && (g_str_has_prefix(uri, prefix.c_str()) || g_strcmp0(uri, "about:blank") == 0)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* d = static_cast<WindowSignalData*>(data);
    // The main loop outlives every call: what parsing it left on the stack goes now.
    WipeStackOnExit wipe;
    wipe_main_stack_when_idle();
    d->core->handle_message(d->state, value, reply);
    return TRUE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* d = static_cast<WindowSignalData*>(data);
    WindowState* w = d->state;
    if (w->closing) return FALSE;
    d->core->notify_window(w->name, WindowEventKind::CloseRequested);
    if (w->holding_close && w->view) {
        w->close_pending = true;
        Application::Core::send_event(w->view, "zorvs://close-requested", "null");
        return TRUE;
    }
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* d = static_cast<WindowSignalData*>(data);
    Application::Core* core = d->core;
    const std::string label = d->state->name;
    core->windows.erase(label);
    core->router->listeners().forget(label);
    d->state->view = nullptr;
    d->state->window = nullptr;
    core->notify_window(label, WindowEventKind::Destroyed);
    if (core->windows.empty()) core->request_exit();
}

void free_window_data(gpointer data, GClosure*) {
    auto* d = static_cast<WindowSignalData*>(data);
    delete d->state;
    delete d;
}

// Files dropped on a window join the file-access and asset scopes, so the page
// can read or show what the user handed it. WebKit still handles the drop.
constexpr const char* kDraggedPaths = "zorvs-dragged-paths";

void grant_dropped(Application::Core* core, GdkDragContext* context) {
    // The paths live on the drag itself, so a later drag can never be granted an earlier one's files.
    const auto* paths = static_cast<const std::vector<std::string>*>(
        g_object_get_data(G_OBJECT(context), kDraggedPaths));
    if (!paths) return;
    for (const auto& path : *paths) core->scopes.grant_user_path(path);
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer user) {
    static_cast<WindowSignalData*>(user)->state->dropping = false;
    return FALSE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer user) {
    auto* d = static_cast<WindowSignalData*>(user);
    d->state->dropping = true;
    grant_dropped(d->core, context);
    return FALSE;
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer user) {
    auto* d = static_cast<WindowSignalData*>(user);
    auto paths = std::make_unique<std::vector<std::string>>();
    gchar** uris = data ? gtk_selection_data_get_uris(data) : nullptr;
    for (gchar** uri = uris; uri && *uri; ++uri) {
        gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
        if (path) paths->emplace_back(path);
        g_free(path);
    }
    g_strfreev(uris);
    if (paths->empty()) return;  // another of the drag's forms (text, say)
    g_object_set_data_full(G_OBJECT(context), kDraggedPaths, paths.release(),
                           [](gpointer p) { delete static_cast<std::vector<std::string>*>(p); });
    // Data that arrives for a drop already under way is granted at once.
    if (d->state->dropping) grant_dropped(d->core, context);
}

void on_view_close(WebKitWebView* view, gpointer) {
    // window.close() or the automation session closing its browsing context.
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

// A new document starts with no listeners; the old page's go with it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* d = static_cast<WindowSignalData*>(data);
    // Whatever the page was signed in as ends with it, before the next page runs.
    if (event == WEBKIT_LOAD_STARTED) notify_page_end(d->state->name);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    d->core->router->listeners().forget(d->state->name);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* d = static_cast<WindowSignalData*>(data);
    notify_page_end(d->state->name);
}

// The page's processes are made non-dumpable by our extension, found beside
// the program; without it they run, dumpable, and the log says so.
void use_web_extension(WebKitWebContext* web) {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() /
                                         kWebExtensionFolder;
    if (ec || !std::filesystem::exists(folder / kWebExtensionFile, ec)) {
        std::fprintf(stderr, "[shell] %s is missing: the page's processes stay dumpable\n",
                     (folder / kWebExtensionFile).c_str());
        return;
    }
    webkit_web_context_set_web_extensions_directory(web, folder.c_str());
}

// The engine's network process loads no extension: it gets our hook through
// the loader, from the environment the engine starts its processes with. Our
// own programs and those that are not ours are started without it.
void use_process_hook() {
    if (getenv(kProcessHookVariable) != nullptr) return;
    std::error_code ec;
    const std::filesystem::path hook = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() /
                                       kProcessHookFolder / kProcessHookFile;
    if (ec || !std::filesystem::exists(hook, ec)) {
        std::fprintf(stderr, "[shell] %s is missing: the web engine's network process stays dumpable\n", hook.c_str());
        return;
    }
    // The loader splits its list at spaces and colons.
    if (hook.native().find_first_of(" :") != std::string::npos) {
        std::fprintf(stderr,
                     "[shell] %s cannot be preloaded (a space or colon in its path): the web engine's network "
                     "process stays dumpable\n",
                     hook.c_str());
        return;
    }
    // After the user's own: a sanitizer's runtime, say, must stay first.
    std::string preload = hook.native();
    if (const char* user = getenv("LD_PRELOAD"); user != nullptr) {
        setenv(kUserPreloadVariable, user, 1);
        if (*user != '\0') preload = std::string(user) + " " + preload;
    }
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv(kProcessHookVariable, hook.c_str(), 1);
}

std::string user_dir(const char* xdg_variable, const char* home_fallback) {
    const char* xdg = g_getenv(xdg_variable);
    if (xdg && *xdg) return xdg;
    return std::string(g_get_home_dir()) + "/" + home_fallback;
}

}  // namespace

void Application::Core::create_window(const WindowConfig& config) {
    auto* state = new WindowState;
    state->name = config.label;
    auto* data = new WindowSignalData{this, state};

    state->content = webkit_user_content_manager_new();
    g_signal_connect_data(state->content,
                          (std::string("script-message-with-reply-received::") + kMessageHandlerName).c_str(),
                          G_CALLBACK(on_script_message), data, free_window_data, GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler_with_reply(state->content, kMessageHandlerName,
                                                                           nullptr);
#ifdef ZORVS_AUTOMATION
    automation::add_echo_handler(state->content);
#endif
    const std::string allow_pattern = std::string(kPageOrigin) + "/*";
    const char* allow[] = {allow_pattern.c_str(), nullptr};
    const std::string script = bridge_script(config.label) + "\n" + page_scripts;
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(state->content, user_script);
    webkit_user_script_unref(user_script);

    gboolean automated = FALSE;
#ifdef ZORVS_AUTOMATION
    automated = automation::controls_window(config.label);
#endif
    // Later windows are related to the first so that WebKit may keep them in
    // one web process (WebKitGTK 2.50 still starts a second one here, so this
    // saves nothing yet).
    // A view that automation controls cannot be related to one it does not
    // (WebKit refuses the pair), so test builds give it a process of its own.
    WebKitWebView* related = nullptr;
    if (!automated)
        for (const auto& [label, other] : windows)
            if (other->view) related = other->view;
    // The pages are the app's own. The visualizer's analyser runs an audio
    // graph that starts when a reply plays, long after any click: WebKit's
    // default (sound only after a gesture) leaves it suspended, reading silence.
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW,
                                                                                nullptr);
    state->view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                         "user-content-manager", state->content, "website-policies",
                                                         policies, "is-controlled-by-automation", automated, nullptr))
                          : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                                         "user-content-manager", state->content, "website-policies",
                                                         policies, "is-controlled-by-automation", automated, nullptr));
    g_object_unref(policies);
    g_object_unref(state->content);  // the view holds it now
    WebKitSettings* settings = webkit_web_view_get_settings(state->view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
#ifdef ZORVS_AUTOMATION
    automation::configure_settings(settings);
#endif
    g_signal_connect(state->view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(state->view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(state->view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(state->view, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(state->view, "load-changed", G_CALLBACK(on_load_changed), data);
    g_signal_connect(state->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), data);
    g_signal_connect(state->view, "drag-motion", G_CALLBACK(on_drag_motion), data);
    g_signal_connect(state->view, "drag-drop", G_CALLBACK(on_drag_drop), data);
    g_signal_connect(state->view, "drag-data-received", G_CALLBACK(on_drag_data_received), data);
    CaretRest::instance().watch(state->view);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    state->window = window;
    GtkWindow* gw = GTK_WINDOW(window);
    gtk_window_set_title(gw, config.title.c_str());
    gtk_window_set_default_size(gw, config.width, config.height);
    gtk_window_set_resizable(gw, config.resizable);
    gtk_window_set_decorated(gw, config.decorations);
    gtk_window_set_keep_above(gw, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(gw, config.skip_taskbar);
    if (config.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    if (config.maximized) gtk_window_maximize(gw);
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(context.default_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                               nullptr, nullptr);
    gtk_window_set_icon(gw, icon);
    g_object_unref(icon);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state->view));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), data);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), data);
    windows[config.label] = state;

    std::string url = config.url;
    if (url.empty() || url.front() != '/') url = "/" + url;
    state->start_uri = std::string(kPageOrigin) + url;
    webkit_web_view_load_uri(state->view, state->start_uri.c_str());
    gtk_widget_show(GTK_WIDGET(state->view));
    if (config.visible) gtk_widget_show(window);
}

namespace {

class CoreWindowHandle final : public WindowHandle {
public:
    CoreWindowHandle(std::shared_ptr<Application::Core> core, std::string label)
        : core_(std::move(core)), label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    Status show() override {
        return post([](WindowState* w) { gtk_widget_show(w->window); });
    }
    Status close() override {
        return post([](WindowState* w) { gtk_window_close(GTK_WINDOW(w->window)); });
    }

private:
    Status post(void (*action)(WindowState*)) {
        if (core_->loop_ended) return fail("the event loop has ended");
        auto core = core_;
        run_on_main([core, label = label_, action] {
            auto it = core->windows.find(label);
            if (it != core->windows.end() && it->second->window) action(it->second);
        });
        return success();
    }
    std::shared_ptr<Application::Core> core_;
    std::string label_;
};

}  // namespace

namespace {
// The one application of the process, for the plug-ins' window look-ups.
std::weak_ptr<Application::Core> current_core;
}  // namespace

GtkWindow* native_window(const std::string& label) {
    auto core = current_core.lock();
    if (!core) return nullptr;
    auto it = core->windows.find(label);
    return it == core->windows.end() || !it->second->window ? nullptr : GTK_WINDOW(it->second->window);
}

std::vector<std::string> window_labels() {
    std::vector<std::string> labels;
    if (auto core = current_core.lock())
        for (const auto& [label, state] : core->windows) labels.push_back(label);
    return labels;
}

Result<GtkWindow*> create_window(const WindowConfig& config) {
    auto core = current_core.lock();
    if (!core || core->loop_ended) return fail("the event loop has ended");
    if (core->windows.count(config.label)) return fail("a window with label `" + config.label + "` already exists");
    core->create_window(config);
    auto it = core->windows.find(config.label);
    if (it == core->windows.end() || !it->second->window) return fail("the window could not be made");
    return GTK_WINDOW(it->second->window);
}

namespace {

Scopes scopes_from(const Context& context) {
    const BaseDirectories directories = BaseDirectories::from_environment(context.identifier);
    auto grant = Grant::from_json(context.capabilities);
    if (!grant) std::fprintf(stderr, "[shell] the capability grant is unusable: %s\n", grant.error().c_str());
    const GrantScope fs = grant ? grant.value().global_scope("fs") : GrantScope{};
    const GrantScope opener = grant ? grant.value().global_scope("opener") : GrantScope{};
    Scopes scopes;
    // The file-access plug-in has no settings of its own: hidden names stay outside its wildcards.
    scopes.fs = PathScope::create(scope_values(fs.allow, "path"), scope_values(fs.deny, "path"), directories,
                                  LeadingDot::MatchedLiterally);
    scopes.asset = PathScope::create(context.asset_scope.allow, context.asset_scope.deny, directories,
                                     context.asset_scope.require_literal_leading_dot ? LeadingDot::MatchedLiterally
                                                                                     : LeadingDot::MatchedByWildcards);
    scopes.opener = std::make_shared<UrlScope>(scope_values(opener.allow, "url"), scope_values(opener.deny, "url"));
    return scopes;
}

}  // namespace

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;

Builder& Builder::plugin(PluginPtr plugin) {
    parts_->plugins.push_back(std::move(plugin));
    return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
    parts_->invoke_handler = std::move(handler);
    return *this;
}
Builder& Builder::setup(SetupHook hook) {
    parts_->setup = std::move(hook);
    return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
    parts_->window_handlers.push_back(std::move(handler));
    return *this;
}
Builder& Builder::permissions(PermissionCheck check) {
    parts_->permissions = std::move(check);
    return *this;
}

Result<std::unique_ptr<Application>> Builder::build(Context context) {
    if (!context.assets) return fail("no embedded asset table");
    // This process holds the master password while it is used: no core file,
    // no ptrace or /proc/<pid>/mem by another process of the same user.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Nor a core of the processes it starts (the web process holds the page's
    // copy while the page uses it): they inherit the limit.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    auto core = std::make_shared<Application::Core>();
    core->context = std::move(context);
    core->parts = std::move(*parts_);
    // The core modules come after the application's plug-ins; a plug-in of the same name would win.
    core->parts.plugins.push_back(plugins::make_app_module());
    core->parts.plugins.push_back(plugins::make_window_module());
    core->router = std::make_unique<Router>(std::move(core->parts.plugins), std::move(core->parts.invoke_handler),
                                            std::move(core->parts.permissions));
    core->scopes = scopes_from(core->context);
    for (auto& p : core->router->plugins()) {
        p->setup(core->context, core->scopes);
        auto script = p->page_script();
        if (!script.empty()) core->page_scripts += script + "\n";
    }
    current_core = core;

    // Before the engine can start any process of its own.
    use_process_hook();
    const std::string id = core->context.identifier;
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (user_dir("XDG_DATA_HOME", ".local/share") + "/" + id).c_str(), "base-cache-directory",
        (user_dir("XDG_CACHE_HOME", ".cache") + "/" + id).c_str(), nullptr);
    core->web = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    use_web_extension(core->web);
    keep_engine_allocator_for_children();
    webkit_web_context_register_uri_scheme(core->web, kPageScheme, on_page_request, core.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(core->web);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
    register_asset_protocol(core->web, core->scopes.asset, kPageOrigin);
#ifdef ZORVS_AUTOMATION
    std::weak_ptr<Application::Core> weak = core;
    automation::allow(core->web, core->context.product_name, [weak]() -> WebKitWebView* {
        auto self = weak.lock();
        if (!self) return nullptr;
        auto it = self->windows.find("main");
        return it == self->windows.end() ? nullptr : it->second->view;
    });
#endif
    return std::unique_ptr<Application>(new Application(core));
}

Application::Application(std::shared_ptr<Core> core) : core_(std::move(core)) {}
Application::~Application() = default;

AppHandlePtr Application::handle() const { return core_; }

bool Application::page_listens(std::string_view event) const { return core_->router->listeners().any_for(event); }

WindowHandlePtr Application::get_window(const std::string& label) const {
    if (core_->windows.find(label) == core_->windows.end()) return nullptr;
    return std::make_shared<CoreWindowHandle>(core_, label);
}

void Application::run(RunEventCallback callback) {
    core_->run_callback = std::move(callback);
    core_->loop = g_main_loop_new(nullptr, FALSE);
    // The process ends by the exit request: SIGINT and SIGTERM raise it too.
    for (int signal_number : {SIGINT, SIGTERM}) {
        g_unix_signal_add(
            signal_number,
            [](gpointer data) -> gboolean {
                guarded("the exit request", [data] { static_cast<Core*>(data)->request_exit(); });
                return G_SOURCE_CONTINUE;
            },
            core_.get());
    }
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<Application*>(data);
            auto& core = *self->core_;
            for (const auto& w : core.context.windows) core.create_window(w);
            if (core.parts.setup) {
                Status status = success();
                guarded("the setup hook", [&] { status = core.parts.setup(*self); });
                if (!status) {
                    std::fprintf(stderr, "error while running the setup hook: %s\n", status.error().c_str());
                    std::abort();
                }
            }
            guarded("the ready event", [&] {
                RunEvent ready{RunEventKind::Ready, {}};
                if (core.run_callback) core.run_callback(self->core_, ready);
            });
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_main_loop_run(core_->loop);
    core_->loop_ended = true;
}

}  // namespace zorvs::shell
