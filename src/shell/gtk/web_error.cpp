#include "shell/gtk/web_error.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <array>

#include "main/config.h"

namespace kesa::shell::gtk {
namespace {

struct Row {
  GQuark (*domain)();
  int code;  // -1: every code of the domain
  std::int32_t status;
};

GQuark io() { return G_IO_ERROR; }
GQuark resolver() { return G_RESOLVER_ERROR; }
GQuark tls() { return G_TLS_ERROR; }
GQuark soup_session() { return SOUP_SESSION_ERROR; }
GQuark webkit_network() { return WEBKIT_NETWORK_ERROR; }
GQuark webkit_policy() { return WEBKIT_POLICY_ERROR; }

// What each failure measured with WebKitGTK 2.50 becomes; the first matching row wins and
// anything else is UNKNOWN (0).
//
//   domain               code                               status
//   g-io-error           CONNECTION_REFUSED (39)            12 cannot connect
//   g-io-error           HOST_UNREACHABLE                    6 server unreachable
//   g-io-error           NETWORK_UNREACHABLE                11 disconnected
//   g-io-error           NOT_CONNECTED                      11 disconnected
//   g-io-error           CONNECTION_CLOSED (44, reset)      10 connection reset
//   g-io-error           TIMED_OUT                           7 timeout
//   g-io-error           CANCELLED (19)                      7 timeout: the network layer gives
//                                                              up on a TLS handshake that is never
//                                                              answered (~10 s); now and then
//                                                              also a certificate failure, at once
//                                                              and with no TLS report (engine race);
//                                                              a cancel of ours arrives as
//                                                              WebKitNetworkError 302
//   g-io-error           PROXY_AUTH_FAILED, PROXY_NEED_AUTH 18 proxy authentication required
//   g-io-error           PROXY_FAILED, PROXY_NOT_ALLOWED    12 cannot connect
//   g-resolver-error     any (NOT_FOUND 0, ...)             13 host name not resolved
//   g-tls-error          any (BAD_CERTIFICATE 2, ...)        5 certificate is invalid
//   soup-session-error   TOO_MANY_*, REDIRECT_*             15 redirect failed
//   soup-session-error   PARSING, ENCODING                   8 invalid server response
//   WebKitNetworkError   CANCELLED (302)                    14 operation canceled
//   WebKitPolicyError    FRAME_LOAD_INTERRUPTED... (102)    14 operation canceled (a navigation
//                                                              refused at its response)
//   WebKitNetworkError   TRANSPORT (300), FAILED (399)      16 unexpected error
//   (adapter's timer)    a load that outlived its deadline   7 timeout (reported by the view)
const std::array<Row, 22> TABLE{{
    {io, G_IO_ERROR_CONNECTION_REFUSED, web_status::CANNOT_CONNECT},
    {io, G_IO_ERROR_HOST_UNREACHABLE, web_status::SERVER_UNREACHABLE},
    {io, G_IO_ERROR_NETWORK_UNREACHABLE, web_status::DISCONNECTED},
    {io, G_IO_ERROR_NOT_CONNECTED, web_status::DISCONNECTED},
    {io, G_IO_ERROR_CONNECTION_CLOSED, web_status::CONNECTION_RESET},
    {io, G_IO_ERROR_TIMED_OUT, web_status::TIMEOUT},
    {io, G_IO_ERROR_CANCELLED, web_status::TIMEOUT},
    {io, G_IO_ERROR_PROXY_AUTH_FAILED, web_status::VALID_PROXY_AUTHENTICATION_REQUIRED},
    {io, G_IO_ERROR_PROXY_NEED_AUTH, web_status::VALID_PROXY_AUTHENTICATION_REQUIRED},
    {io, G_IO_ERROR_PROXY_FAILED, web_status::CANNOT_CONNECT},
    {io, G_IO_ERROR_PROXY_NOT_ALLOWED, web_status::CANNOT_CONNECT},
    {resolver, -1, web_status::HOST_NAME_NOT_RESOLVED},
    {tls, -1, web_status::CERTIFICATE_IS_INVALID},
    {soup_session, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS, web_status::REDIRECT_FAILED},
    {soup_session, SOUP_SESSION_ERROR_TOO_MANY_RESTARTS, web_status::REDIRECT_FAILED},
    {soup_session, SOUP_SESSION_ERROR_REDIRECT_NO_LOCATION, web_status::REDIRECT_FAILED},
    {soup_session, SOUP_SESSION_ERROR_REDIRECT_BAD_URI, web_status::REDIRECT_FAILED},
    {soup_session, SOUP_SESSION_ERROR_PARSING, web_status::ERROR_HTTP_INVALID_SERVER_RESPONSE},
    {soup_session, SOUP_SESSION_ERROR_ENCODING, web_status::ERROR_HTTP_INVALID_SERVER_RESPONSE},
    {webkit_network, WEBKIT_NETWORK_ERROR_CANCELLED, web_status::OPERATION_CANCELED},
    {webkit_policy, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, web_status::OPERATION_CANCELED},
    {webkit_network, -1, web_status::UNEXPECTED_ERROR},
}};

}  // namespace

std::int32_t web_error_status(const GError* error) {
  if (error == nullptr) return web_status::UNKNOWN;
  for (const auto& row : TABLE) {
    if (error->domain == row.domain() && (row.code == -1 || row.code == error->code)) return row.status;
  }
  return web_status::UNKNOWN;
}

std::int32_t tls_error_status(GTlsCertificateFlags errors) {
  if ((errors & G_TLS_CERTIFICATE_BAD_IDENTITY) != 0) return web_status::CERTIFICATE_COMMON_NAME_IS_INCORRECT;
  if ((errors & G_TLS_CERTIFICATE_EXPIRED) != 0) return web_status::CERTIFICATE_EXPIRED;
  if ((errors & G_TLS_CERTIFICATE_REVOKED) != 0) return web_status::CERTIFICATE_REVOKED;
  return web_status::CERTIFICATE_IS_INVALID;
}

namespace {
std::string escaped(const std::string& text) {
  char* e = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string out = e;
  g_free(e);
  return out;
}
}  // namespace

std::string failed_page_address(const std::string& uri, std::int32_t status) {
  return std::string(config::LOCAL_ORIGIN) + "/failed.html?address=" + escaped(uri) + "&status=" + std::to_string(status);
}

}  // namespace kesa::shell::gtk
