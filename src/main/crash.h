// The crash hook: every way a C++ process can crash ends in one "CRASH at {file}:{line}: {message}"
// line in the log, and then the process ends at once.
#pragma once

#include <source_location>
#include <string_view>

namespace kesa::main {

// Writes the crash line. Runs on whichever thread crashed.
void on_panic(std::source_location where, std::string_view message);
void on_panic_at(std::string_view file, unsigned line, std::string_view message);

// Installs on_panic for failed checks, uncaught exceptions, std::terminate and the fatal
// signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT). Call first thing in the process.
void install_crash_hook();

// The hooks for failed checks and std::terminate, the same on every system; install_crash_hook
// adds the system's own.
void install_portable_crash_hooks();

}  // namespace kesa::main
