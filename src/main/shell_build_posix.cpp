#include "main/shell_build.h"
#include "net/client.h"
#include "shell/gtk/build.h"
#include "shell/gtk/proxy.h"

namespace kesa::main {

Result<std::unique_ptr<shell::App>> build_shell(shell::Assembly assembly) {
  return shell::gtk::build(std::move(assembly));
}

// The desktop's proxy, asked when no variable names one.
void hand_in_desktop_proxy() { net::set_system_proxy(&shell::gtk::desktop_proxy); }

}  // namespace kesa::main
