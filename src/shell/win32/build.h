// The Win32 adapter of the shell port: a window of its own with WebView2 views.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace kesa::shell::win32 {

// Builds the shell: single instance (a later copy hands over and ends the process here), the
// web engine (failing, before any window exists, when the runtime is not there), the deep-link
// intake, window state. An error is one line of text.
Result<std::unique_ptr<App>> build(Assembly assembly);

}  // namespace kesa::shell::win32
