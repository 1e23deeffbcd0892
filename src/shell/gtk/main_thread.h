// The one way to get work onto the GTK thread: the shared task queue, woken by one idle call
// of the GLib main loop per batch.
#pragma once

#include "shell/main_thread.h"

namespace kesa::shell::gtk {

class MainThread : public shell::MainThread {
 public:
  // Made on the thread that runs the GLib main loop.
  MainThread();
};

}  // namespace kesa::shell::gtk
