// The GTK side of the shell's windows, for plug-ins that must parent a dialog
// or read a window's state. Main thread only.
#pragma once

#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace zorvs::shell {

// The toplevel of the window with this label, or null.
GtkWindow* native_window(const std::string& label);
// Labels of the windows that exist now.
std::vector<std::string> window_labels();

}  // namespace zorvs::shell
