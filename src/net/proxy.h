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

}  // namespace kesa::net
