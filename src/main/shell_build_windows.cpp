#include "main/shell_build.h"
#include "shell/win32/build.h"

namespace kesa::main {

Result<std::unique_ptr<shell::App>> build_shell(shell::Assembly assembly) {
  return shell::win32::build(std::move(assembly));
}

// Nothing to hand in: without a lookup of the desktop's the HTTP client reads the user's
// Internet Settings itself.
void hand_in_desktop_proxy() {}

}  // namespace kesa::main
