// Links of the app's own scheme that reach the running copy, and the later copies that hand
// their command line over to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/context.h"

namespace kesa::main {

// The site address a kesa://open/<path> link stands for; none for any other link, and for a
// path that would leave the site or reach the app's own /app/ commands. Pure.
std::optional<std::string> deep_link_target(std::string_view link);

// Main thread. Every link wakes a waiting sign-in; an open link also navigates the site view
// (through the navigation policy like any other navigation); the window comes to the front.
void on_deep_link(Context& ctx, const std::vector<std::string>& links);

// Main thread: a later copy was started. Its command line was already looked at for a link.
void on_second_instance(Context& ctx, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace kesa::main
