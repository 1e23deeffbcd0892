// Work for later on the window thread, and waiting there without holding up its messages: the
// engine's retries and its bounded waits for the browser process, never a sleep.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <map>

namespace kesa::shell::win32 {

class Timers {
 public:
  // Main thread; the tasks run on it.
  Timers();
  ~Timers();
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  // Runs `task` once after `delay`, unless the Timers go first.
  void after(std::chrono::milliseconds delay, std::function<void()> task);

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  HWND window_ = nullptr;  // message-only
  std::map<UINT_PTR, std::function<void()>> tasks_;
  UINT_PTR next_ = 1;
};

// Main thread: runs the thread's messages until `done` answers true or `bound` has passed; true
// when done. A quit message met on the way is posted again for the outer loop.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound);

}  // namespace kesa::shell::win32
