#include "shell/gtk/main_thread.h"

#include <glib.h>

namespace kesa::shell::gtk {

MainThread::MainThread() {
  set_wake([](const std::shared_ptr<Queue>& queue) {
    // The idle source holds its own reference to the queue, so it outlives this object.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
          (*static_cast<std::shared_ptr<Queue>*>(data))->run();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Queue>(queue), [](gpointer data) { delete static_cast<std::shared_ptr<Queue>*>(data); });
    return true;
  });
}

}  // namespace kesa::shell::gtk
