#include "shell/gtk/monitor.h"

namespace kesa::shell::gtk {

// The monitor the window is on; before it is shown, the one it will open on.
GdkMonitor* monitor_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) return gdk_display_get_monitor_at_window(display, gdk);
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

// Logical pixels; on Wayland GTK 3 gives the whole monitor as the work area, which is the best
// there is. Empty when there is no monitor.
LogicalSize area_of(GdkMonitor* monitor, bool work_area) {
  if (monitor == nullptr) return {};
  GdkRectangle area;
  if (work_area) {
    gdk_monitor_get_workarea(monitor, &area);
  } else {
    gdk_monitor_get_geometry(monitor, &area);
  }
  return {static_cast<double>(area.width), static_cast<double>(area.height)};
}

}  // namespace kesa::shell::gtk
