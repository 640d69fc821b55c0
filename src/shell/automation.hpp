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

// Whether a page that ends its session is ended with its process in the driven
// window too, as in the shipped program. WebKit ends the automation session
// then (the window stays, with the fresh page), so only a test that judges the
// processes after the session's end asks for it, through
// ZORVS_TEST_END_DRIVEN_PAGE=1; the others keep driving the reloaded page.
bool ends_driven_page();

// Page console on standard output, so the tests see the page's refusals.
void configure_settings(WebKitSettings* settings);

// A bare echo for the invoke benchmark: the same WebKit round trip with no JSON
// and no dispatch, to compare against.
void add_echo_handler(WebKitUserContentManager* content);

}  // namespace zorvs::shell::automation

#endif
