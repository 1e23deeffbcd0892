// Crashes of our own: a failed check ends the process through the installed crash hook.
#pragma once

#include <source_location>
#include <string_view>

namespace kesa {

using PanicHook = void (*)(std::source_location where, std::string_view message);

// Installed once at start (main::install_crash_hook); until then a panic only ends the process.
void set_panic_hook(PanicHook hook);

// Reports the crash through the hook, once per process, then ends the process at once.
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

inline void check(bool condition, std::string_view message,
                  std::source_location where = std::source_location::current()) {
  if (!condition) panic(message, where);
}

// True once a crash has been reported; a later crash on another thread stays silent.
bool claim_crash_report();

}  // namespace kesa
