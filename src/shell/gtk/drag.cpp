// Moving the window by its title bar.
#include "shell/gtk/window.h"

#include <algorithm>
#include <cstdlib>

#include "bar/drag_areas.h"

namespace kesa::shell::gtk {

// The window manager moves the window while the button stays down. A maximised window is first
// brought back to its own size under the pointer, at the same relative spot, as Windows does,
// once the pointer has moved. The command comes through the page asynchronously: when the button is already up, the press
// was a click and there is nothing to move (a move begun then would take the next click).
void WindowImpl::drag_from_pointer() {
  GtkWindow* w = window_.get();
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int px = 0, py = 0;
  gdk_device_get_position(pointer, nullptr, &px, &py);
  GdkModifierType mask{};
  gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &mask);
  if ((mask & GDK_BUTTON1_MASK) == 0) return;
  if (gtk_window_is_maximized(w) && drag_watch_ == 0) {
    drag_x_ = px;
    drag_y_ = py;
    drag_watch_ = g_timeout_add(10, &WindowImpl::on_drag_watch, this);
    return;
  }
  gtk_window_begin_move_drag(w, 1, px, py, gtk_get_current_event_time());
}

// Runs before the engine sees the press. The compositor measures a move from the moment its
// request arrives (Wayland's carries no place), so asking from here, with this very press, is
// what keeps a quick drag from slipping. Such a press never reaches the engine, whose own grab
// of the pointer would take it from the window manager; so its double click is handled here
// too. A maximised window is left to the page's request, which waits for the pointer to move
// before it restores the window.
gboolean WindowImpl::on_bar_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  constexpr auto HELD = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
  if ((self->gdk_state_ & HELD) != 0) return FALSE;
  const bool on_area = std::ranges::any_of(self->drag_areas_, [&](const bar::DragArea& a) { return a.contains(event->x, event->y); });
  if (!on_area) return FALSE;
  if (event->type == GDK_2BUTTON_PRESS) {
    (void)self->run_command("toggle_maximize");
  } else if (event->type == GDK_BUTTON_PRESS) {
    gtk_window_begin_move_drag(self->window_.get(), static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
  }
  return TRUE;
}

void WindowImpl::stop_drag_watch() {
  if (drag_watch_ != 0) g_source_remove(drag_watch_);
  drag_watch_ = 0;
}

gboolean WindowImpl::on_drag_watch(gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  GtkWindow* w = self->window_.get();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w))));
  int px = 0, py = 0;
  gdk_device_get_position(pointer, nullptr, &px, &py);
  GdkModifierType mask{};
  gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &mask);
  constexpr int threshold = 4;
  const bool moved = std::abs(px - self->drag_x_) >= threshold || std::abs(py - self->drag_y_) >= threshold;
  if ((mask & GDK_BUTTON1_MASK) != 0 && !moved) return G_SOURCE_CONTINUE;
  self->drag_watch_ = 0;
  if ((mask & GDK_BUTTON1_MASK) == 0 || !gtk_window_is_maximized(w)) return G_SOURCE_REMOVE;
  int wx = 0, wy = 0, ww = 1, wh = 1;
  gtk_window_get_position(w, &wx, &wy);
  gtk_window_get_size(w, &ww, &wh);
  const WindowState normal = self->state();
  const double fraction = ww > 0 ? static_cast<double>(px - wx) / ww : 0.5;
  gtk_window_unmaximize(w);
  gtk_window_move(w, px - static_cast<int>(fraction * normal.width), wy);
  gtk_window_begin_move_drag(w, 1, px, py, GDK_CURRENT_TIME);
  return G_SOURCE_REMOVE;
}

}  // namespace kesa::shell::gtk
