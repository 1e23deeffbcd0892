// The proxy that the Windows Internet Settings of the user name for a URL. The environment's
// variables come first (as on Linux); these are asked only when no variable names a proxy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kesa::net {

// The values ProxyEnable, ProxyServer and ProxyOverride under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings.
struct InternetSettings {
  bool enabled = false;
  std::string server;     // "host:port", or "http=host:port;https=host:port;socks=host:port"
  std::string overrides;  // "*.example.com;<local>;10.*", hosts reached directly
};

// "http://host:port" (or "socks://host:port" where only a SOCKS server is named), or none for
// a direct connection.
std::optional<std::string> internet_settings_proxy(const InternetSettings& settings, std::string_view url);

// The user's own values, read on each call; none on a system without them.
std::optional<InternetSettings> read_internet_settings();

}  // namespace kesa::net
