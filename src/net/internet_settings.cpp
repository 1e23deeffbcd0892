/*
 * Decides which proxy, if any, the user's Internet Settings give for a URL. The URL's host is
 * first checked against the semicolon-separated override patterns, and any match means a direct
 * connection. Otherwise the server value is read one of two ways: as a single "host:port" used for
 * every scheme, or as "protocol=server" entries. Both forms are turned into a proxy address with a
 * scheme in front.
 */
#include "net/internet_settings.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/url.h"

namespace kesa::net {
namespace {

// Removes every whitespace character in a part, not just those at the ends, and drops empty parts,
// so "a; ;b;" gives "a" and "b".
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != separator) continue;
    std::string part(text.substr(start, i - start));
    std::erase_if(part, [](unsigned char c) { return std::isspace(c); });
    if (!part.empty()) out.push_back(std::move(part));
    start = i + 1;
  }
  return out;
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A pattern of ProxyOverride, where "*" stands for any run of characters.
bool matches(std::string_view pattern, std::string_view host) {
  if (pattern.empty()) return host.empty();
  if (pattern.front() == '*') {
    for (std::size_t skip = 0; skip <= host.size(); ++skip) {
      if (matches(pattern.substr(1), host.substr(skip))) return true;
    }
    return false;
  }
  return !host.empty() && pattern.front() == host.front() && matches(pattern.substr(1), host.substr(1));
}

bool bypassed(const std::string& overrides, const std::string& host) {
  for (const auto& pattern : split(overrides, ';')) {
    // "<local>": a plain host name, without a dot.
    if (pattern == "<local>" ? host.find('.') == std::string::npos : matches(lower(pattern), host)) return true;
  }
  return false;
}

std::string without_scheme(const std::string& server) {
  const auto at = server.find("://");
  return at == std::string::npos ? server : server.substr(at + 3);
}

}  // namespace

std::optional<std::string> internet_settings_proxy(const InternetSettings& settings, std::string_view url) {
  if (!settings.enabled || settings.server.empty()) return std::nullopt;
  const auto target = url::parse(url);
  if (!target) return std::nullopt;
  if (bypassed(settings.overrides, target->hostname())) return std::nullopt;
  // Without '=', one server covers every scheme and is always treated as an HTTP proxy.
  if (settings.server.find('=') == std::string::npos) return "http://" + without_scheme(lower(settings.server));
  // One server per protocol: the URL's own, else a SOCKS server for everything.
  std::optional<std::string> socks;
  for (const auto& entry : split(settings.server, ';')) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string protocol = lower(entry.substr(0, eq));
    const std::string server = without_scheme(lower(entry.substr(eq + 1)));
    if (server.empty()) continue;
    if (protocol == target->scheme()) return "http://" + server;
    if (protocol == "socks") socks = "socks://" + server;
  }
  return socks;
}

}  // namespace kesa::net
