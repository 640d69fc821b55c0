// WebDriver automation, compiled in only with the automation build option (the
// end-to-end tests'); shipped builds carry none of it.
#pragma once

#ifdef ZORVS_AUTOMATION

#include <functional>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace zorvs::shell::automation {

// Lets a WebDriver session drive the context; the session's browsing context
// is the view `main_view` returns when the session asks for one.
void allow(WebKitWebContext* context, const std::string& product_name, std::function<WebKitWebView*()> main_view);

// Only the main window's view is marked as controlled by automation.
bool controls_window(const std::string& label);

// Page console on standard output, so the tests see the page's refusals.
void configure_settings(WebKitSettings* settings);

// A bare echo for the invoke benchmark: the same WebKit round trip with no JSON
// and no dispatch, to compare against.
void add_echo_handler(WebKitUserContentManager* content);

}  // namespace zorvs::shell::automation

#endif
