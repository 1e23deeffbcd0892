#include "base/panic.h"

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace kesa {
namespace {
std::atomic<PanicHook> installed_hook{nullptr};
std::atomic<bool> crash_reported{false};
}  // namespace

void set_panic_hook(PanicHook hook) { installed_hook.store(hook); }

bool claim_crash_report() { return !crash_reported.exchange(true); }

void panic(std::string_view message, std::source_location where) {
  if (claim_crash_report()) {
    if (auto hook = installed_hook.load()) hook(where, message);
#ifdef _WIN32
    // msvcrt's abort prints a message (a message box in a windowed program): end with its
    // exit code without it.
    std::_Exit(3);
#else
    // End by SIGABRT with its default action: no handler of ours runs again, nothing is printed.
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
#endif
  }
  // Another thread is reporting its crash right now; it ends the process for both.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace kesa
