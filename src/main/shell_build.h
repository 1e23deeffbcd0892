// The one thing the entry point needs per desktop: the shell's adapter for it, and the
// desktop's own proxy settings handed to the HTTP client.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace kesa::main {

Result<std::unique_ptr<shell::App>> build_shell(shell::Assembly assembly);

// Before any thread can reach the network.
void hand_in_desktop_proxy();

}  // namespace kesa::main
