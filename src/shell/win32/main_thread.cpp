#include "shell/win32/main_thread.h"

#include <windows.h>

namespace kesa::shell::win32 {

namespace {

constexpr UINT WM_RUN_TASKS = WM_APP + 1;
constexpr wchar_t CLASS_NAME[] = L"KesaMainThread";

}  // namespace

MainThread::MainThread() {
  static const ATOM registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
      if (message == WM_RUN_TASKS) {
        // The window's pointer is cleared in the destructor before the window goes, so a
        // wake-up still in the message queue after that finds nothing to run.
        if (auto* queue = reinterpret_cast<Queue*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) queue->run();
        return 0;
      }
      return DefWindowProcW(hwnd, message, wparam, lparam);
    };
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = CLASS_NAME;
    return RegisterClassExW(&wc);
  }();
  (void)registered;
  HWND target = CreateWindowExW(0, CLASS_NAME, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (target == nullptr) return;  // posts are kept and never run, as after stop()
  target_ = target;
  SetWindowLongPtrW(target, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&queue()));
  // After stop() nothing wakes the window any more, so it can go in the destructor.
  set_wake([target](const std::shared_ptr<Queue>&) { return PostMessageW(target, WM_RUN_TASKS, 0, 0) != 0; });
}

MainThread::~MainThread() {
  stop();
  if (auto* target = static_cast<HWND>(target_)) {
    SetWindowLongPtrW(target, GWLP_USERDATA, 0);
    DestroyWindow(target);
  }
}

}  // namespace kesa::shell::win32
