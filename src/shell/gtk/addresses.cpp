/*
 * Classifies and compares addresses: scheme_of lowercases the text before the first colon,
 * is_local checks that scheme, and same_address compares parsed forms.
 */
#include "shell/gtk/addresses.h"

#include <glib.h>

#include "base/url.h"
#include "main/config.h"

namespace kesa::shell::gtk {

std::string scheme_of(const std::string& uri) {
  const auto colon = uri.find(':');
  if (colon == std::string::npos) return "";
  std::string scheme = uri.substr(0, colon);
  for (auto& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  return scheme;
}

bool is_local(const std::string& uri) { return scheme_of(uri) == config::LOCAL_SCHEME; }

bool same_address(const std::string& a, const std::string& b) {
  // Identical text matches without parsing; otherwise both must parse to the same href, so an
  // unparsable address matches only itself.
  if (a == b) return true;
  auto pa = url::parse(a);
  auto pb = url::parse(b);
  return pa && pb && pa->href() == pb->href();
}

}  // namespace kesa::shell::gtk
