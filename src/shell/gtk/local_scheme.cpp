/*
 * Serves the local scheme from a file lookup: serve parses the requested address, answers only the
 * local host, strips the leading slash and passes the rest to the lookup, then respond wraps the
 * bytes in a response with a MIME type picked by extension and a fixed set of headers.
 * register_local_scheme hands the lookup to the context and marks the scheme secure and
 * CORS-enabled.
 */
#include "shell/gtk/local_scheme.h"

#include <libsoup/soup.h>

#include <array>
#include <utility>

#include "main/config.h"
#include "shell/gtk/gobject.h"

namespace kesa::shell::gtk {
namespace {

// Matched by suffix in this order, case-sensitively: "app.js.map" gives application/json, while
// "LOGO.PNG" falls through to application/octet-stream.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> MIME_TYPES{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".css", "text/css"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".json", "application/json"},
    {".woff2", "font/woff2"},
    {".webp", "image/webp"},
    {".jpg", "image/jpeg"},
    {".txt", "text/plain"},
    {".map", "application/json"},
}};

void respond(WebKitURISchemeRequest* request, int status, std::string_view type, std::string_view body) {
  // The bytes are wrapped without a copy, so body must stay readable for as long as the stream is
  // read; the string literal of the 404 answer does.
  GBytesPtr bytes(g_bytes_new_static(body.data(), body.size()));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  // The string_view is copied into a std::string for its terminating NUL.
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(type).c_str());
  // The response takes over the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", config::content_security_policy().c_str());
  soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& files = *static_cast<LocalFiles*>(data);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  const char* host = uri != nullptr ? g_uri_get_host(uri) : nullptr;
  const bool our_host = host != nullptr && std::string_view(host) == config::LOCAL_HOST;
  std::string path = uri != nullptr ? g_uri_get_path(uri) : "";
  if (uri != nullptr) g_uri_unref(uri);
  if (path.starts_with('/')) path.erase(0, 1);

  std::string_view body;
  // Another host, an unparsable address or an empty path never reaches the lookup and gets the 404
  // below.
  if (our_host && !path.empty()) body = files(path);
  // Only a null data pointer means not found; a found file with no bytes is still answered 200.
  if (body.data() == nullptr) {
    respond(request, 404, "text/plain", "not found");
    return;
  }
  respond(request, 200, mime_type(path), body);
}

}  // namespace

std::string_view mime_type(std::string_view path) {
  for (const auto& [extension, type] : MIME_TYPES) {
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

void register_local_scheme(WebKitWebContext* context, LocalFiles files) {
  const std::string scheme(config::LOCAL_SCHEME);
  // The lookup is moved to the heap and deleted by the destroy callback when the context lets go
  // of the scheme.
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), &serve, new LocalFiles(std::move(files)),
      [](gpointer data) { delete static_cast<LocalFiles*>(data); });
  // A secure context, so its pages may call the site over https without mixed-content blocks;
  // CORS-enabled, so the site's CORS answers are what decide.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

std::string local_url(std::string_view page) {
  std::string url(config::LOCAL_ORIGIN);
  url += '/';
  url += page;
  return url;
}

}  // namespace kesa::shell::gtk
