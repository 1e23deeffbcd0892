/*
 * Defers tasks to the thread that made the Timers, through a message-only window. `after` stores
 * each task under a fresh id and sets a Win32 timer with that id. `window_proc`, on WM_TIMER,
 * kills the timer and runs the stored task once. The window's user data points back at the Timers
 * and is cleared before the window is destroyed, so a late timer message finds no owner.
 * `pump_until` dispatches the thread's messages, timers included, until a condition holds or a
 * deadline passes.
 */
#include "shell/win32/timers.h"

#include <utility>

namespace kesa::shell::win32 {
namespace {

constexpr wchar_t CLASS_NAME[] = L"KesaTimers";

}  // namespace

Timers::Timers() {
  // The class is registered on the first construction only; its result is not checked.
  static const ATOM registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Timers::window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = CLASS_NAME;
    return RegisterClassExW(&wc);
  }();
  (void)registered;
  window_ = CreateWindowExW(0, CLASS_NAME, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window_ != nullptr) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Timers::~Timers() {
  if (window_ == nullptr) return;
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
}

void Timers::after(std::chrono::milliseconds delay, std::function<void()> task) {
  if (window_ == nullptr) return;
  // Ids start at 1 and the timer id is the map key, so `window_proc` finds the task by WPARAM.
  const UINT_PTR id = next_++;
  tasks_.emplace(id, std::move(task));
  SetTimer(window_, id, static_cast<UINT>(delay.count()), nullptr);
}

LRESULT CALLBACK Timers::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_TIMER) return DefWindowProcW(hwnd, message, wparam, lparam);
  // Killed first, since a Win32 timer repeats; this makes each task a one-shot.
  KillTimer(hwnd, wparam);
  auto* self = reinterpret_cast<Timers*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return 0;
  auto found = self->tasks_.find(wparam);
  if (found == self->tasks_.end()) return 0;
  // The task is moved out and erased before it runs, so it may call `after` again or destroy the
  // Timers.
  auto task = std::move(found->second);
  self->tasks_.erase(found);
  // The task may end the Timers: nothing of them is touched after it.
  if (task) task();
  return 0;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return done();
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      if (done()) return true;
    }
  }
  return true;
}

}  // namespace kesa::shell::win32
