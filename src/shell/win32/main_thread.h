// The one way to get work onto the window thread. Tasks posted from any thread run there in the
// order they were posted, woken by one message to a message-only window; after stop() nothing
// runs any more and waiters are let go.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/result.h"

namespace kesa::shell::win32 {

class MainThread {
 public:
  // Made on the thread that runs the message loop; that thread is the main thread.
  MainThread();
  ~MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  bool is_current() const { return std::this_thread::get_id() == id_; }
  void post(std::function<void()> task);
  // Runs the task on the main thread and waits for it; in place when already there. False
  // when it never ran because the loop has stopped.
  bool post_and_wait(const std::function<void()>& task);
  // Drops what is queued and refuses what comes later.
  void stop();

  // Runs f on the main thread and answers its result, or a failure once the loop is gone.
  template <typename T>
  Result<T> call(const std::function<Result<T>()>& f) {
    std::optional<Result<T>> out;
    if (!post_and_wait([&] { out.emplace(f()); }) || !out) return fail("the window shell has stopped");
    return std::move(*out);
  }

 private:
  struct Queue;
  std::thread::id id_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace kesa::shell::win32
