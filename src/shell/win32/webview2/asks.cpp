/*
 * Pure decisions on what the site view's pages ask: a permission answer by kind and source, a
 * request filter built from the site origin, and a referrer check tying an overlay request to the
 * shown top page.
 */
#include "shell/win32/webview2/asks.h"

#include "base/url.h"
#include "main/config.h"
#include "ui/card_keys.h"

namespace kesa::shell::win32::webview2 {
namespace {

// Compared as the engine writes them, without the fragment a referrer never has.
std::string without_fragment(std::string_view address) {
  // An address that does not parse is compared as given; either way everything from the first '#'
  // is cut, e.g. "a/b#c" becomes "a/b".
  auto u = url::parse(address);
  std::string out = u ? u->href() : std::string(address);
  return out.substr(0, out.find('#'));
}

}  // namespace

PermissionAnswer permission_answer(COREWEBVIEW2_PERMISSION_KIND kind, bool from_frame) {
  switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS:
      // Notifications go to the app's decision only for the top page; a frame asking is refused.
      return from_frame ? PermissionAnswer::Deny : PermissionAnswer::AskApp;
    case COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY:
      return PermissionAnswer::Allow;
    default:
      return PermissionAnswer::Deny;
  }
}

std::string app_request_filter() {
  return std::string(config::SITE_ORIGIN) + "/app/*?" + std::string(ui::KEY_FIELD) + "=*";
}

bool from_top_page(std::string_view address, std::string_view referrer, std::string_view top) {
  const std::string prefix = std::string(config::SITE_ORIGIN) + "/app/";
  if (!address.starts_with(prefix) || referrer.empty() || top.empty()) return false;
  auto page = url::parse(top);
  // The shown page must itself be on the site's origin, so a matching referrer cannot come from a
  // page elsewhere.
  if (!page || page->protocol() + "//" + page->host() != config::SITE_ORIGIN) return false;
  return without_fragment(referrer) == without_fragment(top);
}

}  // namespace kesa::shell::win32::webview2
