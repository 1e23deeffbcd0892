#include "net/proxy.h"

#include <algorithm>
#include <cctype>

namespace kesa::net {
namespace {

std::optional<std::string> first_set(const EnvLookup& env, std::initializer_list<std::string> names) {
  for (const auto& name : names) {
    const char* value = env(name.c_str());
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
  const std::string lower = case_of(scheme, ::tolower);
  return first_set(env, {lower + "_proxy", case_of(lower, ::toupper) + "_PROXY", "all_proxy", "ALL_PROXY"});
}

std::string env_no_proxy(const EnvLookup& env) { return first_set(env, {"no_proxy", "NO_PROXY"}).value_or(""); }

}  // namespace kesa::net
