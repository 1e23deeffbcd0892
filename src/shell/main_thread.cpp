/*
 * Runs posted tasks in batches. A post appends under the mutex and asks the wake-up only while
 * none is scheduled; run() clears that flag as it takes the batch, and stops mid-batch once stop()
 * is called. A waiter blocks on a promise that its task either fulfils or destroys unset when
 * dropped.
 */
#include "shell/main_thread.h"

#include <future>

namespace kesa::shell {

MainThread::MainThread() : id_(std::this_thread::get_id()), queue_(std::make_shared<Queue>()) {}

void MainThread::set_wake(std::function<bool(const std::shared_ptr<Queue>&)> wake) {
  std::lock_guard lock(queue_->mu);
  queue_->wake = std::move(wake);
  // Posts made before the wake-up existed only queued their tasks, so they are scheduled here.
  if (!queue_->tasks.empty() && !queue_->scheduled) queue_->scheduled = queue_->wake(queue_);
}

void MainThread::post(std::function<void()> task) {
  std::lock_guard lock(queue_->mu);
  if (queue_->stopped) return;
  queue_->tasks.push_back(std::move(task));
  if (queue_->scheduled || !queue_->wake) return;
  queue_->scheduled = queue_->wake(queue_);
}

void MainThread::Queue::run() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mu);
    batch.swap(tasks);
    scheduled = false;
  }
  for (auto& task : batch) {
    {
      std::lock_guard lock(mu);
      if (stopped) break;
    }
    task();
  }
}

bool MainThread::post_and_wait(const std::function<void()>& task) {
  if (is_current()) {
    task();
    return true;
  }
  // A task dropped unrun destroys its promise, which releases the waiter as a broken promise.
  auto done = std::make_shared<std::promise<bool>>();
  auto finished = done->get_future();
  post([done, &task] {
    task();
    done->set_value(true);
  });
  // From here only the posted task holds the promise, so a dropped task breaks it and wait()
  // returns.
  done.reset();
  finished.wait();
  try {
    return finished.get();
  } catch (const std::future_error&) {
    return false;
  }
}

void MainThread::stop() {
  // Declared before the lock, so the dropped tasks, and the promises of waiters they hold, are
  // destroyed after the mutex is released.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(queue_->mu);
  queue_->stopped = true;
  dropped.swap(queue_->tasks);
}

}  // namespace kesa::shell
