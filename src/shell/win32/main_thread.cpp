#include "shell/win32/main_thread.h"

#include <windows.h>

#include <future>

namespace kesa::shell::win32 {

namespace {

constexpr UINT WM_RUN_TASKS = WM_APP + 1;
constexpr wchar_t CLASS_NAME[] = L"KesaMainThread";

}  // namespace

struct MainThread::Queue {
  std::mutex mu;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;
  bool stopped = false;
  HWND target = nullptr;

  void run_batch() {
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

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_RUN_TASKS) {
      // The window's pointer is cleared in the destructor before the window goes, so a wake-up
      // still in the message queue after that finds nothing to run.
      if (auto* queue = reinterpret_cast<Queue*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) queue->run_batch();
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
};

MainThread::MainThread() : id_(std::this_thread::get_id()), queue_(std::make_shared<Queue>()) {
  static const ATOM registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Queue::window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = CLASS_NAME;
    return RegisterClassExW(&wc);
  }();
  (void)registered;
  queue_->target = CreateWindowExW(0, CLASS_NAME, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
  if (queue_->target) SetWindowLongPtrW(queue_->target, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(queue_.get()));
}

MainThread::~MainThread() {
  stop();
  std::lock_guard lock(queue_->mu);
  if (queue_->target) {
    SetWindowLongPtrW(queue_->target, GWLP_USERDATA, 0);
    DestroyWindow(queue_->target);
    queue_->target = nullptr;
  }
}

void MainThread::post(std::function<void()> task) {
  std::lock_guard lock(queue_->mu);
  if (queue_->stopped || !queue_->target) return;
  queue_->tasks.push_back(std::move(task));
  if (queue_->scheduled) return;
  // One wake-up per batch; when the post fails (a full message queue) the next post tries again.
  queue_->scheduled = PostMessageW(queue_->target, WM_RUN_TASKS, 0, 0) != 0;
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

}  // namespace kesa::shell::win32
