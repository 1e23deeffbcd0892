// The monitor a window is on, and its size.
#pragma once

#include <gtk/gtk.h>

#include "frame/fit.h"

namespace kesa::shell::gtk {

// The monitor the window is on; before it is shown, the one it will open on.
GdkMonitor* monitor_of(GtkWindow* window);

// Logical pixels; on Wayland GTK 3 gives the whole monitor as the work area, which is the best
// there is. Empty when there is no monitor.
LogicalSize area_of(GdkMonitor* monitor, bool work_area);

}  // namespace kesa::shell::gtk
