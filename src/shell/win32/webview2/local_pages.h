// The app's own pages on the local origin, answered from the pages built into the executable
// with the configured content security policy. Nothing is ever read from disk.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/win32/webview2/com.h"

namespace kesa::shell::win32::webview2 {

using LocalFiles = std::function<std::string_view(std::string_view path)>;

struct LocalResponse {
  int status = 404;
  std::string reason = "Not Found";
  std::string headers;  // "Name: value" lines joined by CRLF
  std::string_view body;
};

// The answer for a request address on the local origin. Only a file of the bundle by its exact
// name: no folders, no dot segments, no other origin.
LocalResponse local_response(std::string_view address, const LocalFiles& files);

// Answers the view's requests for the local origin; call once, before it loads anything.
Result<void> serve_local_pages(ICoreWebView2* webview, ComPtr<ICoreWebView2Environment> environment,
                               LocalFiles files);

}  // namespace kesa::shell::win32::webview2
