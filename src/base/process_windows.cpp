/*
 * Starts a program through CreateProcessW and leaves it running on its own, closing both returned
 * handles at once.
 */
#include "base/process.h"
#include "base/win32.h"

namespace kesa {

Result<void> start_detached(const std::string& application, const std::string& command_line,
                            std::uint32_t creation_flags) {
  const std::wstring app = win32::to_utf16(application);
  // CreateProcessW may write into the command line.
  std::wstring line = win32::to_utf16(command_line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // An empty application passes null, so Windows takes the program from the command line; FALSE
  // means no handles are inherited.
  if (!CreateProcessW(app.empty() ? nullptr : app.c_str(), line.data(), nullptr, nullptr, FALSE, creation_flags,
                      nullptr, nullptr, &startup, &info)) {
    return fail(win32::error_text("couldn't start " + command_line));
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return ok();
}

}  // namespace kesa
