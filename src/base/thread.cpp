#include "base/thread.h"

#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "base/panic.h"

namespace kesa {

void spawn(std::function<void()> body, std::source_location where) {
  try {
    std::thread([body = std::move(body), where] {
      try {
        body();
      } catch (const std::exception& e) {
        panic(e.what(), where);
      } catch (...) {
        panic("", where);
      }
    }).detach();
  } catch (const std::system_error& e) {
    panic(std::string("failed to spawn thread: ") + e.what(), where);
  }
}

}  // namespace kesa
