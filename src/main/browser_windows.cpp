#include "base/command_line.h"
#include "base/process.h"
#include "base/win32.h"
#include "main/browser.h"

namespace kesa::main {

void open_in_default_browser(const std::string& url) noexcept {
  try {
    // By its full path in the system folder, named as the program to start: searched for by
    // name, a rundll32.exe beside Kesa or in the working folder would run instead.
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    const std::string rundll32 = win32::to_utf8(std::wstring_view(system, length)) + "\\rundll32.exe";
    // Windows opens the address in the user's default browser, without a console window.
    (void)start_detached(rundll32, command_line(rundll32, {"url.dll,FileProtocolHandler", url}), CREATE_NO_WINDOW);
  } catch (...) {
    // Out of memory: as any other failure to start it, ignored.
  }
}

}  // namespace kesa::main
