// The GTK 3 + WebKitGTK adapter of the shell port.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace kesa::shell::gtk {

// Builds the shell: display, web engine, single instance (a later copy hands over and ends
// the process here), deep-link intake, window state. An error is one line of text.
Result<std::unique_ptr<App>> build(Assembly assembly);

}  // namespace kesa::shell::gtk
