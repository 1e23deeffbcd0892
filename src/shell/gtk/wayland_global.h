// Globals of the compositor that GTK 3 binds none of for us, bound once per process.
#pragma once

#include <gdk/gdk.h>

struct wl_interface;

namespace kesa::shell::gtk {

// The global of that interface on the window's display, or null when the display is not a
// Wayland one or the compositor has none.
void* wayland_global(GdkDisplay* display, const wl_interface* interface, unsigned version);

}  // namespace kesa::shell::gtk
