#include "base/panic.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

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
    // End by SIGABRT with its default action: no handler of ours runs again, nothing is printed.
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
  }
  // Another thread is reporting its crash right now; it ends the process for both.
  for (;;) pause();
}

}  // namespace kesa
