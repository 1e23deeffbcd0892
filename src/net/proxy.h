// Which proxy the environment names, by the usual rules of command-line tools.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/paths.h"

namespace kesa::net {

// The proxy for URLs of this scheme: <scheme>_proxy, <SCHEME>_PROXY, all_proxy, ALL_PROXY, the
// first one set and not empty. None when no variable names one.
std::optional<std::string> env_proxy(std::string_view scheme, const EnvLookup& env);

// The hosts that never go through a proxy: no_proxy, else NO_PROXY; empty when neither is set.
std::string env_no_proxy(const EnvLookup& env);

// Whether a no_proxy list (names split by commas or spaces) keeps host off the proxy, as
// libcurl reads it: "*" for every host, a name for itself and the names under it, a leading
// dot ignored; case does not matter.
bool no_proxy_covers(std::string_view no_proxy, std::string_view host);

}  // namespace kesa::net
