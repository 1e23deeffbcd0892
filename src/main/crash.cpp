/*
 * Sends failed checks and std::terminate to one crash log line; terminate becomes a panic carrying
 * the current exception's message when there is one.
 */
#include "main/crash.h"

#include <exception>
#include <string>

#include "base/panic.h"
#include "main/log.h"

namespace kesa::main {
namespace {

void on_terminate() {
  std::string message;
  // An exception that is not a std::exception leaves the message empty.
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
  } else {
    message = "terminate called";
  }
  panic(message);
}

void panic_hook(std::source_location where, std::string_view message) { on_panic(where, message); }

}  // namespace

void on_panic(std::source_location where, std::string_view message) {
  on_panic_at(where.file_name(), where.line(), message);
}

void on_panic_at(std::string_view file, unsigned line_number, std::string_view message) {
  std::string line = "CRASH at ";
  line += file;
  line += ':';
  line += std::to_string(line_number);
  line += ": ";
  line += message;
  log(line);
}

void install_portable_crash_hooks() {
  set_panic_hook(&panic_hook);
  std::set_terminate(&on_terminate);
}

}  // namespace kesa::main
