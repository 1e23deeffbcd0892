// The window's own keys, answered whichever part of the window has the keyboard (either view,
// a card): Alt+Space opens the window menu and Alt+F4 closes, before any page sees them. The
// title bar takes no focus, so this is how the keyboard reaches its commands.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

namespace kesa::shell::gtk {

class WindowMenu {
 public:
  // Main thread. `command` runs a window command by its bridge name ("minimize",
  // "toggle_maximize", "close"). The menu lives as long as the window.
  WindowMenu(GtkWindow* window, std::function<void(std::string_view)> command);
  WindowMenu(const WindowMenu&) = delete;
  WindowMenu& operator=(const WindowMenu&) = delete;

  // The desktop's window menu where it has one for this event, else ours (always ours without
  // an event).
  void show(const GdkEvent* trigger);

 private:
  static gboolean on_key(GtkWidget* window, GdkEventKey* event, gpointer self);
  static void on_item(GtkMenuItem* item, gpointer self);
  GtkWidget* item(const char* label, const char* action);

  GtkWindow* window_;
  std::function<void(std::string_view)> command_;
  GtkWidget* menu_ = nullptr;  // attached to the window, which owns it
  GtkWidget* maximize_ = nullptr;
  GtkWidget* move_ = nullptr;
  GtkWidget* size_ = nullptr;
};

}  // namespace kesa::shell::gtk
