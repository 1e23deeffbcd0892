// Opening an address in the desktop's default browser without the window shell: the one
// way out when the shell cannot be built.
#pragma once

#include <string>

namespace kesa::main {

// Starts the profile's default-URL opener detached, output discarded; not waited for.
// A failure to start it is ignored.
void open_in_default_browser(const std::string& url) noexcept;

}  // namespace kesa::main
