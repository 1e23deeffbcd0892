// The desktop's proxy settings, through GIO's proxy resolver (GNOME's settings, libproxy, or
// whatever the desktop provides). The entry point hands this to the HTTP client at start.
#pragma once

#include <optional>
#include <string>

namespace kesa::shell::gtk {

// The first proxy the desktop names for this URL in a form libcurl takes ("http://host:port",
// "socks5://host:port"); none for a direct connection or when the lookup fails. Safe on any
// thread; it blocks while the resolver works.
std::optional<std::string> desktop_proxy(const std::string& url);

}  // namespace kesa::shell::gtk
