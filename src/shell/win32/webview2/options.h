// The environment's options: the browser arguments and the SDK's target version, nothing else.
// The SDK's own options class needs WRL's RuntimeClass, which mingw lacks.
#pragma once

#include <string_view>

#include "shell/win32/webview2/com.h"

namespace kesa::shell::win32::webview2 {

ComPtr<ICoreWebView2EnvironmentOptions> environment_options(std::wstring_view browser_arguments);

}  // namespace kesa::shell::win32::webview2
