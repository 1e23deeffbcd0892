// The window's size, place and state as the desktop changes them, and what is kept of them.
#include "shell/gtk/window.h"

#include <cmath>
#include <utility>

#include "frame/fit.h"
#include "shell/gtk/monitor.h"
#include "shell/gtk/plane.h"

namespace kesa::shell::gtk {
namespace {

frame::Hold hold_of(GdkWindowState state) {
  if ((state & GDK_WINDOW_STATE_FULLSCREEN) != 0) return frame::Hold::FullScreen;
  if ((state & GDK_WINDOW_STATE_TILED) != 0) return frame::Hold::Tiled;
  if ((state & GDK_WINDOW_STATE_MAXIMIZED) != 0) return frame::Hold::Maximized;
  return frame::Hold::Floating;
}

// A size the compositor proposes on leaving full screen (GTK adds its shadow to it on Wayland)
// is not the user's: the size from before is asked for again and kept for this long.
constexpr gint64 SIZE_BACK_WAIT_US = 1'000'000;

// How long the window stays where it is before its place counts as settled.
constexpr guint PLACED_QUIET_MS = 500;

}  // namespace

// A tiled window is not a maximised one, though sway reports its tiles to GTK 3 as maximised:
// on Wayland only a maximise the app asked for counts. Sizes are the floating window's only,
// and on Wayland the position is the compositor's to choose, so none is kept.
void WindowImpl::track_normal_geometry() {
  constexpr auto ABNORMAL = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED |
                            GDK_WINDOW_STATE_TILED;
  std::lock_guard lock(state_mu_);
  const bool maximized = (gdk_state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  const bool tiled = (gdk_state_ & GDK_WINDOW_STATE_TILED) != 0;
  state_.maximized = maximized && !tiled && (!wayland_ || asked_maximized_);
  if ((gdk_state_ & ABNORMAL) != 0 || !gtk_widget_get_mapped(GTK_WIDGET(window_.get()))) return;
  int width = 0, height = 0;
  gtk_window_get_size(window_.get(), &width, &height);
  if (size_back_until_ != 0) {
    if (g_get_monotonic_time() < size_back_until_) {
      // The size from before can come back and still be followed by a grown one: GTK adds its
      // shadow a frame after the compositor's configure. Whatever comes meanwhile is asked back.
      if (width != state_.width || height != state_.height) gtk_window_resize(window_.get(), state_.width, state_.height);
      return;
    }
    size_back_until_ = 0;
  }
  state_.width = width;
  state_.height = height;
  if (wayland_) return;
  int x = 0, y = 0;
  gtk_window_get_position(window_.get(), &x, &y);
  state_.x = x;
  state_.y = y;
}

// The minimum holds for a floating window only, and never beyond the monitor it is on.
void WindowImpl::apply_minimum() {
  const frame::Hold hold = hold_of(gdk_state_);
  const auto least = frame::min_size(attributes_.min_inner_size, area_of(monitor_of(window_.get()), false), hold);
  const int width = static_cast<int>(std::lround(least.width));
  const int height = static_cast<int>(std::lround(least.height));
  // On Wayland GDK fits the size of a new state to the minimum of the state before: a tile
  // narrower than the floating minimum came out at the floating width. Once the lower
  // minimum has reached GDK the state is asked for again, so the compositor's size comes back.
  // Full screen is the whole monitor, never below the floating minimum, and is not asked again:
  // the request would race the compositor's own change and could undo it.
  const bool lowered = plane_set_minimum(plane_, width, height);
  if (wayland_ && (hold == frame::Hold::Maximized || hold == frame::Hold::Tiled) && lowered) reask_state_ = true;
}

void WindowImpl::reask_state() {
  if (!std::exchange(reask_state_, false)) return;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  if (gdk == nullptr) return;
  // Asking for the state the window is in already changes nothing but a new configure.
  if ((gdk_state_ & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == GDK_WINDOW_STATE_MAXIMIZED) {
    gdk_window_maximize(gdk);
  }
}

WindowState WindowImpl::state() const {
  std::lock_guard lock(state_mu_);
  return state_;
}

gboolean WindowImpl::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  // On Wayland the size of a new state comes before the state's own event; GDK knows the
  // state already.
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) self->gdk_state_ = gdk_window_get_state(gdk);
  self->give_size_back();
  self->apply_minimum();
  self->track_normal_geometry();
  self->placed();
  return FALSE;
}

// A move or resize comes as a stream of configure events; once they have stopped for a moment
// the place is kept, so a crash or a power cut does not lose it.
void WindowImpl::placed() {
  if (!on_placed_) return;
  if (placed_timer_ != 0) g_source_remove(placed_timer_);
  placed_timer_ = g_timeout_add(PLACED_QUIET_MS, &WindowImpl::on_placed_due, this);
}

gboolean WindowImpl::on_placed_due(gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  self->placed_timer_ = 0;
  self->on_placed_();
  return G_SOURCE_REMOVE;
}

gboolean WindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  const GdkWindowState before = self->gdk_state_;
  self->gdk_state_ = event->new_window_state;
  self->apply_minimum();
  if ((before & ~event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0) self->asked_maximized_ = false;
  self->give_size_back();
  self->track_normal_geometry();
  self->keep_awake();
  self->placed();
  // The core lays out again on a resize; maximising to the same size must still reach it.
  if ((event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0) {
    self->emit({.kind = WindowEvent::Kind::Resized});
  }
  return FALSE;
}

// Leaving full screen for a floating window asks for the size from before. On Wayland the
// configure of the new state comes before its state event and has told GDK already, so the
// change is seen by whichever comes first.
void WindowImpl::give_size_back() {
  constexpr auto HELD = GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_TILED;
  const bool full = (gdk_state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (!std::exchange(full_screen_, full) || full || (gdk_state_ & HELD) != 0) return;
  const WindowState back = state();
  gtk_window_resize(window_.get(), back.width, back.height);
  size_back_until_ = g_get_monotonic_time() + SIZE_BACK_WAIT_US;
}

}  // namespace kesa::shell::gtk
