#include "main/crash.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

#include "base/data_file.h"
#include "base/panic.h"
#include "main/log.h"
#include "main/profile.h"

namespace kesa::main {
namespace {

// The log file's path, resolved while installing: a signal handler may not allocate.
char signal_log_path[4096];
char signal_log_folder[4096];
char alt_stack[64 * 1024];

// Async-signal-safe helpers: no allocation, no locks, no stdio.
std::size_t put(char* out, std::size_t at, std::size_t cap, const char* text) {
  while (*text != '\0' && at + 1 < cap) out[at++] = *text++;
  return at;
}

std::size_t put_number(char* out, std::size_t at, std::size_t cap, unsigned long long value, int min_digits) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 || n < min_digits);
  while (n > 0 && at + 1 < cap) out[at++] = digits[--n];
  return at;
}

const char* signal_text(int sig) {
  switch (sig) {
    case SIGSEGV: return "fatal signal SIGSEGV (segmentation fault)";
    case SIGBUS: return "fatal signal SIGBUS (bus error)";
    case SIGFPE: return "fatal signal SIGFPE (arithmetic error)";
    case SIGILL: return "fatal signal SIGILL (illegal instruction)";
    case SIGABRT: return "fatal signal SIGABRT (aborted)";
    default: return "fatal signal";
  }
}

void on_signal(int sig) {
  if (!claim_crash_report()) {
    // Another thread's crash line is being written and that thread ends the process; give it
    // the time to finish rather than cut its line short.
    ::sleep(2);
  } else if (signal_log_path[0] != '\0') {
    char line[256];
    std::size_t at = 0;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const unsigned long long secs = ts.tv_sec < 0 ? 0 : static_cast<unsigned long long>(ts.tv_sec);
    const unsigned long long millis = ts.tv_sec < 0 ? 0 : static_cast<unsigned long long>(ts.tv_nsec / 1'000'000);
    at = put_number(line, at, sizeof line, secs, 1);
    at = put(line, at, sizeof line, ".");
    at = put_number(line, at, sizeof line, millis, 3);
    // A signal carries no source location that could be named honestly.
    at = put(line, at, sizeof line, " CRASH at ?:0: ");
    at = put(line, at, sizeof line, signal_text(sig));
    at = put(line, at, sizeof line, "\n");
    int fd = open_data_file(signal_log_path, DataOpen::Append);
    if (fd < 0 && make_data_folder(signal_log_folder)) fd = open_data_file(signal_log_path, DataOpen::Append);
    if (fd >= 0) {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_size) > LOG_LIMIT &&
          ::unlink(signal_log_path) == 0) {
        ::close(fd);
        fd = open_data_file(signal_log_path, DataOpen::Append);
      }
      if (fd >= 0) {
        (void)write_data_file(fd, line, at);
        ::close(fd);
      }
    }
  }
  // The handler was reset to the default on entry: the signal, raised again, ends the process
  // as soon as this handler returns.
  ::raise(sig);
}

}  // namespace

void install_crash_hook() {
  install_portable_crash_hooks();
  if (auto folder = data_folder()) {
    const std::string path = (*folder / "kesa.log").string();
    const std::string dir = folder->string();
    if (path.size() < sizeof signal_log_path) {
      std::memcpy(signal_log_path, path.c_str(), path.size() + 1);
      std::memcpy(signal_log_folder, dir.c_str(), dir.size() + 1);
    }
  }
  stack_t stack{};
  stack.ss_sp = alt_stack;
  stack.ss_size = sizeof alt_stack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = &on_signal;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &action, nullptr);
}

}  // namespace kesa::main
