#include "shell/gtk/main_thread.h"

#include <glib.h>

#include <future>

namespace kesa::shell::gtk {

MainThread::MainThread() : id_(std::this_thread::get_id()), queue_(std::make_shared<Queue>()) {}

void MainThread::post(std::function<void()> task) {
  std::lock_guard lock(queue_->mu);
  if (queue_->stopped) return;
  queue_->tasks.push_back(std::move(task));
  if (queue_->scheduled) return;
  queue_->scheduled = true;
  // The idle source holds its own reference to the queue, so it outlives this object.
  g_idle_add_full(G_PRIORITY_DEFAULT, &MainThread::dispatch, new std::shared_ptr<Queue>(queue_),
                  [](gpointer data) { delete static_cast<std::shared_ptr<Queue>*>(data); });
}

int MainThread::dispatch(void* data) {
  auto& queue = **static_cast<std::shared_ptr<Queue>*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue.mu);
    batch.swap(queue.tasks);
    queue.scheduled = false;
  }
  for (auto& task : batch) {
    {
      std::lock_guard lock(queue.mu);
      if (queue.stopped) break;
    }
    task();
  }
  return G_SOURCE_REMOVE;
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
  done.reset();
  finished.wait();
  try {
    return finished.get();
  } catch (const std::future_error&) {
    return false;
  }
}

void MainThread::stop() {
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(queue_->mu);
  queue_->stopped = true;
  dropped.swap(queue_->tasks);
}

}  // namespace kesa::shell::gtk
