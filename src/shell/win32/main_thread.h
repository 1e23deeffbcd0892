// The one way to get work onto the window thread: the shared task queue, woken by one message
// per batch to a message-only window of its own.
#pragma once

#include "shell/main_thread.h"

namespace kesa::shell::win32 {

class MainThread : public shell::MainThread {
 public:
  // Made on the thread that runs the message loop.
  MainThread();
  ~MainThread();

 private:
  void* target_ = nullptr;  // the message-only window
};

}  // namespace kesa::shell::win32
