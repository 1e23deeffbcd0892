// Short detached threads. Every thread of the app starts here, so an exception escaping a
// body becomes one crash line, and a thread that cannot start is a crash, not a silent miss.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <source_location>

namespace kesa {

void spawn(std::function<void()> body, std::source_location where = std::source_location::current());

}  // namespace kesa

namespace kesa {

// Threads that use something with an owner: the owner can wait until none is left running
// (tests, before the state they share goes away).
class Tasks {
 public:
  void spawn(std::function<void()> body, std::source_location where = std::source_location::current());
  // Waits (in real time, bounded) until no thread started here is running.
  bool wait_idle(std::chrono::milliseconds bound);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t running_ = 0;
};

}  // namespace kesa
