// What every window thread's task queue shares: tasks posted from any thread run on the thread
// that made the queue, in the order they were posted, a batch per wake-up; after stop() nothing
// runs any more and waiters are let go. An adapter gives the wake-up its own loop understands.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/result.h"

namespace kesa::shell {

class MainThread {
 public:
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

 protected:
  // What the loop's wake-up runs: the tasks queued so far. The loop may hold it past the life
  // of the MainThread that made it.
  class Queue {
   public:
    void run();

   private:
    friend class MainThread;
    std::mutex mu;
    std::deque<std::function<void()>> tasks;
    bool scheduled = false;
    bool stopped = false;
    // Asks the loop to call run() once, soon; false when it could not (the next post tries again).
    std::function<bool(const std::shared_ptr<Queue>&)> wake;
  };

  // Made on the thread that runs the loop; that thread is the main thread.
  MainThread();
  ~MainThread() = default;
  // Set once, by the adapter's constructor; posts before it wait for the first wake-up.
  void set_wake(std::function<bool(const std::shared_ptr<Queue>&)> wake);
  Queue& queue() const { return *queue_; }

 private:
  std::thread::id id_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace kesa::shell
