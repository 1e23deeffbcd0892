// WebKitGTK load failures in the numbers of the Windows engine's COREWEBVIEW2_WEB_ERROR_STATUS,
// which is what the core reads from a navigation-completed event.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>

namespace kesa::shell::gtk {

namespace web_status {
inline constexpr std::int32_t UNKNOWN = 0;
inline constexpr std::int32_t CERTIFICATE_COMMON_NAME_IS_INCORRECT = 1;
inline constexpr std::int32_t CERTIFICATE_EXPIRED = 2;
inline constexpr std::int32_t CERTIFICATE_REVOKED = 4;
inline constexpr std::int32_t CERTIFICATE_IS_INVALID = 5;
inline constexpr std::int32_t SERVER_UNREACHABLE = 6;
inline constexpr std::int32_t TIMEOUT = 7;
inline constexpr std::int32_t ERROR_HTTP_INVALID_SERVER_RESPONSE = 8;
inline constexpr std::int32_t CONNECTION_RESET = 10;
inline constexpr std::int32_t DISCONNECTED = 11;
inline constexpr std::int32_t CANNOT_CONNECT = 12;
inline constexpr std::int32_t HOST_NAME_NOT_RESOLVED = 13;
inline constexpr std::int32_t OPERATION_CANCELED = 14;
inline constexpr std::int32_t REDIRECT_FAILED = 15;
inline constexpr std::int32_t UNEXPECTED_ERROR = 16;
inline constexpr std::int32_t VALID_PROXY_AUTHENTICATION_REQUIRED = 18;
}  // namespace web_status

// The status for a load-failed error (see the table in web_error.cpp).
std::int32_t web_error_status(const GError* error);
// The status for a certificate the engine refused (load-failed-with-tls-errors).
std::int32_t tls_error_status(GTlsCertificateFlags errors);

// The local page that shows a failed page nothing else replaces: its address and the status, in
// the query; the page words the status itself, so no text of the engine or a page is shown.
std::string failed_page_address(const std::string& uri, std::int32_t status);

}  // namespace kesa::shell::gtk
