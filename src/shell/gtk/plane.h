// The window's client area: a GtkFixed whose own size request is only the window's minimum
// inner size, so children placed at any rectangle never stop the window from shrinking.
#pragma once

#include <gtk/gtk.h>

namespace kesa::shell::gtk {

// A new floating widget.
GtkWidget* plane_new(int min_width, int min_height);

// The window's minimum inner size from now on, in logical pixels; true when either side came down.
bool plane_set_minimum(GtkWidget* plane, int min_width, int min_height);

// Places a child at a rectangle in logical pixels.
void plane_place(GtkWidget* plane, GtkWidget* child, int x, int y, int width, int height);

}  // namespace kesa::shell::gtk
