// What the site view's pages ask of the app beside navigations: permissions and the card
// overlay's requests. Pure, so they are tested without a runtime.
#pragma once

#include <string>
#include <string_view>

#include "shell/win32/webview2/com.h"

namespace kesa::shell::win32::webview2 {

enum class PermissionAnswer {
  Deny,
  Allow,
  AskApp,  // the core's notification decision (its question, the answer kept)
};
// The answers of the Linux build: notifications through the core, for the top page only;
// autoplay as WebKit plays it; every other kind (microphone, camera, clipboard, location, ...)
// refused, as WebKit refuses what nobody grants.
PermissionAnswer permission_answer(COREWEBVIEW2_PERMISSION_KIND kind, bool from_frame);

// The filter of the overlay's requests: the caught paths with a key.
std::string app_request_filter();
// Whether the overlay's request to `address` came from the top page now shown at `top`: the
// request carries that page as its referrer (a frame of another origin cannot claim it).
bool from_top_page(std::string_view address, std::string_view referrer, std::string_view top);

}  // namespace kesa::shell::win32::webview2
