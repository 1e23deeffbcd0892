/*
 * Picks a proxy from environment variables through the given lookup, trying them in a fixed order
 * and treating an empty value as unset. It also decides whether a no_proxy list keeps a host off
 * the proxy, comparing names in lower case.
 */
#include "net/proxy.h"

#include <algorithm>
#include <cctype>

namespace kesa::net {
namespace {

std::optional<std::string> first_set(const EnvLookup& env, std::initializer_list<std::string> names) {
  for (const auto& name : names) {
    const char* value = env(name.c_str());
    // A null or empty value moves on to the next name.
    if (value && *value) return std::string(value);
  }
  return std::nullopt;
}

std::string case_of(std::string_view text, int (*convert)(int)) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [&](unsigned char c) { return static_cast<char>(convert(c)); });
  return out;
}

}  // namespace

std::optional<std::string> env_proxy(std::string_view scheme, const EnvLookup& env) {
  // "HTTPS" asks for https_proxy, then HTTPS_PROXY.
  const std::string lower = case_of(scheme, ::tolower);
  return first_set(env, {lower + "_proxy", case_of(lower, ::toupper) + "_PROXY", "all_proxy", "ALL_PROXY"});
}

std::string env_no_proxy(const EnvLookup& env) { return first_set(env, {"no_proxy", "NO_PROXY"}).value_or(""); }

bool no_proxy_covers(std::string_view no_proxy, std::string_view host) {
  // The host's trailing dot is dropped, so "Example.COM." becomes "example.com".
  const std::string name = case_of(host.ends_with('.') ? host.substr(0, host.size() - 1) : host, ::tolower);
  std::size_t start = 0;
  while (start < no_proxy.size()) {
    // A comma or a space ends an entry; runs of them make empty entries, which are skipped.
    const std::size_t end = std::min(no_proxy.find_first_of(", ", start), no_proxy.size());
    std::string_view entry = no_proxy.substr(start, end - start);
    start = end + 1;
    if (entry == "*") return true;
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.ends_with('.')) entry.remove_suffix(1);
    if (entry.empty()) continue;
    const std::string pattern = case_of(entry, ::tolower);
    // A suffix counts only at a dot: "example.com" covers "a.example.com" but not
    // "badexample.com".
    if (name == pattern || (name.ends_with(pattern) && name[name.size() - pattern.size() - 1] == '.')) return true;
  }
  return false;
}

}  // namespace kesa::net
