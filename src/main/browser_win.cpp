#include "base/command_line.h"
#include "base/process.h"
#include "base/win32.h"
#include "main/browser.h"

namespace kesa::main {

void open_in_default_browser(const std::string& url) noexcept {
  try {
    // Windows opens the address in the user's default browser, without a console window.
    (void)start_detached("", command_line("rundll32.exe", {"url.dll,FileProtocolHandler", url}),
                         CREATE_NO_WINDOW);
  } catch (...) {
    // Out of memory: as any other failure to start it, ignored.
  }
}

}  // namespace kesa::main
