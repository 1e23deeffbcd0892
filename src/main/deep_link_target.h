#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kesa::main {

// The site address a kesa://open/<path> link stands for; none for any other link, and for a
// path that would leave the site or reach the app's own /app/ commands. Pure.
std::optional<std::string> deep_link_target(std::string_view link);

}  // namespace kesa::main
