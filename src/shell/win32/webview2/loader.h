// WebView2Loader.dll, loaded at run time from the program's own folder: mingw cannot link the
// SDK's static loader, and a missing runtime must be a reason to give, not a missing import.
#pragma once

#include <string>

#include "base/result.h"
#include "shell/win32/webview2/com.h"

namespace kesa::shell::win32::webview2 {

struct Loader {
  decltype(&CreateCoreWebView2EnvironmentWithOptions) create_environment = nullptr;
  decltype(&GetAvailableCoreWebView2BrowserVersionString) runtime_version = nullptr;
};

// The loader's two entry points, and the version of the installed runtime; fails with one line
// naming what is missing.
Result<Loader> load_loader();
Result<std::string> installed_runtime(const Loader& loader);

}  // namespace kesa::shell::win32::webview2
