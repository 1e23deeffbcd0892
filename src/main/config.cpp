/*
 * Builds the local pages' content security policy and decides whether a view's page may call a
 * window command under the single bar capability.
 */
#include "main/config.h"

#include <algorithm>

namespace kesa::config {

std::string content_security_policy() {
  std::string csp =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data:; connect-src 'self'";
  // Each appended source extends the last directive, connect-src.
  csp += ' ';
  csp += BRIDGE_SCHEME;
  csp += ' ';
  csp += BRIDGE_HTTP;
  csp += ' ';
  csp += SITE_ORIGIN;
  return csp;
}

bool may_call(std::string_view view_label, std::string_view page_origin, std::string_view command) {
  const auto& cap = BAR_CAPABILITY;
  if (view_label != cap.view) return false;
  if (cap.local_origin_only && page_origin != LOCAL_ORIGIN) return false;
  return std::ranges::find(cap.permissions, command) != cap.permissions.end();
}

}  // namespace kesa::config
