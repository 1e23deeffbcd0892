#include "shell/gtk/proxy.h"

#include <gio/gio.h>

#include <array>
#include <memory>
#include <string_view>

namespace kesa::shell::gtk {
namespace {

struct StrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// GIO's plain "socks" means any version; libcurl wants one named.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> SCHEMES{{
    {"http://", "http://"},
    {"https://", "https://"},
    {"socks://", "socks5://"},
    {"socks4://", "socks4://"},
    {"socks4a://", "socks4a://"},
    {"socks5://", "socks5://"},
    {"socks5h://", "socks5h://"},
}};

}  // namespace

std::optional<std::string> desktop_proxy(const std::string& url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();  // owned by GIO
  GError* raw_error = nullptr;
  std::unique_ptr<gchar*, StrvFree> proxies(g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &raw_error));
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!proxies) return std::nullopt;
  // The list is in order of preference; the first one we can use wins, and a direct
  // connection before any proxy means direct.
  for (gchar** p = proxies.get(); *p; ++p) {
    const std::string_view proxy(*p);
    if (proxy == "direct://") return std::nullopt;
    for (const auto& [from, to] : SCHEMES) {
      if (proxy.starts_with(from)) return std::string(to) + std::string(proxy.substr(from.size()));
    }
  }
  return std::nullopt;
}

}  // namespace kesa::shell::gtk
