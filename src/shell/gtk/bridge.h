// The page-to-app bridge: a script message handler with reply, "kesa", in one view's own
// user content manager. The page calls
//   window.webkit.messageHandlers.kesa.postMessage("<command>")
// and gets a Promise of the command's JSON answer, rejected when the command is refused.
// Who may call what is decided here, natively, from the capability table of the
// configuration; the page's own script decides nothing.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kesa::shell::gtk {

inline constexpr const char* BRIDGE_NAME = "kesa";

// A command's answer: a JSON boolean, or null.
enum class BridgeAnswer { Null, Yes, No };

struct BridgeTarget {
  std::string view_label;
  // The address of the view's main frame right now.
  std::function<std::string()> page_uri;
  // Runs one permitted window command on the main thread.
  std::function<Result<BridgeAnswer>(std::string_view command)> run;
};

// Call once, before the view loads anything.
void install_bridge(WebKitUserContentManager* manager, BridgeTarget target);

// "scheme://host[:port]" of an absolute address, or empty when it has no host.
std::string page_origin(const std::string& uri);

}  // namespace kesa::shell::gtk
