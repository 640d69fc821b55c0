#include "shell/automation.hpp"

#include <webkit2/webkit2.h>

#include <string_view>

namespace zorvs::shell::automation {
namespace {

struct Session {
    std::string product_name;
    std::function<WebKitWebView*()> main_view;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Session*>(data)->main_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* state = static_cast<Session*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, state->product_name.c_str());
    webkit_application_info_set_version(info, 0, 9, 5);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

gboolean on_echo_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    webkit_script_message_reply_return_value(reply, value);
    return TRUE;
}

// The end-to-end fakes of outside services (hub, Electrum) speak TLS on the
// loopback address with a certificate the test made; the page reaches them
// over https and wss like the real services, so WebKit is told to accept that
// one certificate for the loopback names only.
void trust_test_certificate(WebKitWebContext* context) {
    const char* path = g_getenv("ZORVS_TEST_TRUSTED_CERTIFICATE");
    if (path == nullptr || *path == '\0') return;
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(path, &error);
    if (certificate == nullptr) {
        g_warning("test certificate %s not loaded: %s", path, error ? error->message : "unknown error");
        g_clear_error(&error);
        return;
    }
    for (const char* host : {"127.0.0.1", "localhost"})
        webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
    g_object_unref(certificate);
}

}  // namespace

void allow(WebKitWebContext* context, const std::string& product_name, std::function<WebKitWebView*()> main_view) {
    auto* state = new Session{product_name, std::move(main_view)};
    // Lives as long as the context that calls back with it.
    g_object_set_data_full(G_OBJECT(context), "zorvs-automation", state,
                           [](gpointer p) { delete static_cast<Session*>(p); });
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), state);
    trust_test_certificate(context);
}

bool controls_window(const std::string& label) { return label == "main"; }

bool ends_driven_page() {
    const char* value = g_getenv("ZORVS_TEST_END_DRIVEN_PAGE");
    return value != nullptr && std::string_view(value) == "1";
}

void configure_settings(WebKitSettings* settings) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
}

void add_echo_handler(WebKitUserContentManager* content) {
    g_signal_connect(content, "script-message-with-reply-received::zorvs_echo", G_CALLBACK(on_echo_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "zorvs_echo", nullptr);
}

}  // namespace zorvs::shell::automation
