/*
 * Starts detached threads whose uncaught exceptions end the process through panic at the spawner's
 * source location, and counts a group of them for a bounded wait.
 */
#include "base/thread.h"

#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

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
    // std::thread throws std::system_error when no thread can start; that becomes a panic too.
    panic(std::string("failed to spawn thread: ") + e.what(), where);
  }
}

void Tasks::spawn(std::function<void()> body, std::source_location where) {
  {
    std::lock_guard lock(mu_);
    // The count rises before the thread exists, so wait_idle can't see zero between spawn and the
    // thread's start.
    ++running_;
  }
  kesa::spawn(
      [this, body = std::move(body)]() mutable {
        // The body and what it holds are gone before the count drops.
        std::exchange(body, nullptr)();
        std::lock_guard lock(mu_);
        --running_;
        cv_.notify_all();
      },
      where);
}

bool Tasks::wait_idle(std::chrono::milliseconds bound) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, bound, [&] { return running_ == 0; });
}

}  // namespace kesa
