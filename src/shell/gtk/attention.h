// A window that asks for the user's attention without taking the focus: what a running copy
// does when a later copy brought no launcher's token.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace kesa::shell::gtk {

// Brings the window forward with the launcher's token of a later copy, so the desktop lets it
// take the focus (X11: the launch's time; Wayland: an activation with that token).
void present_with_token(GtkWindow* window, const std::string& token);

// X11: the urgency hint, cleared once the window is active. Wayland: an activation request
// with a token that carries no input event of ours, which the compositor grants or turns
// into an urgency mark by its own rules. GTK 3's own present would mint a token from our
// last input and take the focus.
void ask_attention(GtkWindow* window);

}  // namespace kesa::shell::gtk
