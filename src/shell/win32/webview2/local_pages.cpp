/*
 * Maps request addresses under the local origin to files of an in-memory bundle and hands the
 * answers to the view. local_response does the mapping on plain strings and picks the content type
 * from the file's suffix. serve_local_pages registers a filter and a request handler on the view.
 * The handler calls local_response for each matching request and turns its status, reason, headers
 * and body into a runtime response.
 */
#include "shell/win32/webview2/local_pages.h"

#include <shlwapi.h>

#include <array>
#include <utility>

#include "main/config.h"

namespace kesa::shell::win32::webview2 {
namespace {

std::string_view content_type(std::string_view path) {
  // Suffixes are checked in order and the first match wins; ".json" does not end in ".js", so the
  // two never clash.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 6> TYPES{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
  }};
  for (const auto& [suffix, type] : TYPES) {
    if (path.ends_with(suffix)) return type;
  }
  // Any other suffix, or none, gets this.
  return "application/octet-stream";
}

}  // namespace

LocalResponse local_response(std::string_view address, const LocalFiles& files) {
  const std::string origin = std::string(config::LOCAL_ORIGIN) + "/";
  LocalResponse out;
  // An address off the origin leaves the default 404, with no headers and an empty body.
  if (!address.starts_with(origin)) return out;
  std::string_view path = address.substr(origin.size());
  // Query and fragment are cut: "<origin>/app.js?v=2#x" gives "app.js", and "<origin>/" gives an
  // empty path, which is served as index.html.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty()) path = "index.html";
  // The bundle is flat: anything with a folder or an escape in it is not one of its files.
  if (path.find_first_of("/\\%") != std::string_view::npos || path.starts_with(".")) return out;
  // A missing callback, or a file the bundle lacks (a view with null data), gives the 404. An
  // empty view with non-null data still answers 200 with no body.
  const std::string_view body = files ? files(path) : std::string_view{};
  if (body.data() == nullptr) return out;
  out.status = 200;
  out.reason = "OK";
  out.body = body;
  // Every 200 carries the configured content security policy, forbids sniffing and forbids
  // caching.
  out.headers = "Content-Type: " + std::string(content_type(path)) +
                "\r\nContent-Security-Policy: " + config::content_security_policy() +
                "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store";
  return out;
}

Result<void> serve_local_pages(ICoreWebView2* webview, ComPtr<ICoreWebView2Environment> environment,
                               LocalFiles files) {
  // The wildcard covers every path under the origin in every resource context; the handler still
  // checks the prefix itself.
  const std::wstring filter = kesa::win32::to_utf16(std::string(config::LOCAL_ORIGIN) + "/*");
  if (FAILED(webview->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL))) {
    return fail("couldn't claim the local pages' address");
  }
  auto on_request = handler<ICoreWebView2WebResourceRequestedEventHandler>(
      [environment, files = std::move(files)](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        ComPtr<ICoreWebView2WebResourceRequest> request;
        LPWSTR uri = nullptr;
        // With no request or no address, the handler leaves the response unset.
        if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(&uri))) return;
        const std::string address = take_string(uri);
        // Other filters of the view are answered by their own handlers.
        if (!address.starts_with(std::string(config::LOCAL_ORIGIN) + "/")) return;
        const LocalResponse answer = local_response(address, files);
        const ComPtr<IStream> stream = adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                                               static_cast<UINT>(answer.body.size())));
        ComPtr<ICoreWebView2WebResourceResponse> response;
        const std::wstring reason = kesa::win32::to_utf16(answer.reason);
        const std::wstring headers = kesa::win32::to_utf16(answer.headers);
        // If the response can't be made, none is set.
        if (SUCCEEDED(environment->CreateWebResourceResponse(stream.Get(), answer.status, reason.c_str(),
                                                             headers.c_str(), &response))) {
          args->put_Response(response.Get());
        }
      });
  EventRegistrationToken token{};
  // The token is not kept, so the handler is never removed from the view.
  if (FAILED(webview->add_WebResourceRequested(on_request.Get(), &token))) {
    return fail("couldn't answer for the local pages");
  }
  return ok();
}

}  // namespace kesa::shell::win32::webview2
