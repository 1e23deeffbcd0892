#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "base/panic.h"
#include "base/win32.h"
#include "main/crash.h"

namespace kesa::main {
namespace {

const char* exception_text(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_IN_PAGE_ERROR: return "in-page error";
    default: return "unhandled exception";
  }
}

// Exits without running anything more of this process's code and without the system's
// error report.
[[noreturn]] void end_now(unsigned code) { TerminateProcess(GetCurrentProcess(), code); std::_Exit(static_cast<int>(code)); }

LONG WINAPI on_exception(EXCEPTION_POINTERS* info) {
  if (claim_crash_report()) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    char message[96];
    std::snprintf(message, sizeof message, "unhandled exception 0x%08lX (%s)", static_cast<unsigned long>(code),
                  exception_text(code));
    // An exception carries no source location that could be named honestly.
    on_panic_at("?", 0, message);
    end_now(code);
  }
  // Another thread is writing its crash line and ends the process.
  Sleep(INFINITE);
  return EXCEPTION_CONTINUE_SEARCH;
}

void on_abort(int) {
  if (claim_crash_report()) {
    on_panic_at("?", 0, "abort called");
    end_now(3);
  }
  Sleep(INFINITE);
}

}  // namespace

void install_crash_hook() {
  install_portable_crash_hooks();
  // No message box and no error report: the log line is the report. msvcrt has no
  // _set_abort_behavior; its abort message is never reached, since the SIGABRT handler
  // ends the process first.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(&on_exception);
  std::signal(SIGABRT, &on_abort);
}

}  // namespace kesa::main
