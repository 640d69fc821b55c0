// The GTK side of the shell's windows, for plug-ins that must parent a dialog
// or read a window's state. Main thread only.
#pragma once

#include "shell/context.hpp"
#include "shell/result.hpp"

#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace zorvs::shell {

// The toplevel of the window with this label, or null.
GtkWindow* native_window(const std::string& label);
// Labels of the windows that exist now.
std::vector<std::string> window_labels();
// Creates a window with its web view after start-up. With `visible` false it
// stays unmapped, so the caller can set what must be known before mapping.
// Fails while a window with the same label exists.
Result<GtkWindow*> create_window(const WindowConfig& config);

}  // namespace zorvs::shell
