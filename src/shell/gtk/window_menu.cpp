#include "shell/gtk/window_menu.h"

#include <gdk/gdkkeysyms.h>

#include <string>
#include <utility>

namespace kesa::shell::gtk {

WindowMenu::WindowMenu(GtkWindow* window, std::function<void(std::string_view)> command)
    : window_(window), command_(std::move(command)) {
  // Before the window hands the key to the focused widget: a page never sees these.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
}

gboolean WindowMenu::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<WindowMenu*>(data);
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (mods != GDK_MOD1_MASK) return FALSE;
  if (event->keyval == GDK_KEY_space || event->keyval == GDK_KEY_KP_Space) {
    self->show(reinterpret_cast<const GdkEvent*>(event));
    return TRUE;
  }
  if (event->keyval == GDK_KEY_F4) {
    self->command_("close");
    return TRUE;
  }
  return FALSE;
}

GtkWidget* WindowMenu::item(const char* label, const char* action) {
  GtkWidget* it = gtk_menu_item_new_with_mnemonic(label);
  g_object_set_data(G_OBJECT(it), "kesa-action", const_cast<char*>(action));
  g_signal_connect(it, "activate", G_CALLBACK(on_item), this);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), it);
  return it;
}

void WindowMenu::show(const GdkEvent* trigger) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr) return;
  // GDK passes the request on only where the desktop draws a menu of its own for it.
  if (trigger != nullptr && gdk_window_show_window_menu(gdk, const_cast<GdkEvent*>(trigger))) return;
  if (menu_ == nullptr) {
    // As GTK's own title bars offer it where the desktop has no window menu.
    menu_ = gtk_menu_new();
    gtk_menu_attach_to_widget(GTK_MENU(menu_), GTK_WIDGET(window_), nullptr);
    item("Mi_nimize", "minimize");
    maximize_ = item("Ma_ximize", "toggle_maximize");
    move_ = item("_Move", "move");
    size_ = item("_Size", "size");
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
    item("_Close", "close");
    gtk_widget_show_all(menu_);
  }
  constexpr auto HELD = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
  const bool held = (gdk_window_get_state(gdk) & HELD) != 0;
  gtk_menu_item_set_label(GTK_MENU_ITEM(maximize_),
                          gtk_window_is_maximized(window_) ? "_Restore" : "Ma_ximize");
  gtk_widget_set_sensitive(move_, !held);
  gtk_widget_set_sensitive(size_, !held);
  // At the window's top left, where the title bar is, and ready for the arrow keys.
  gtk_menu_popup_at_widget(GTK_MENU(menu_), GTK_WIDGET(window_), GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           trigger);
  gtk_menu_shell_select_first(GTK_MENU_SHELL(menu_), TRUE);
}

void WindowMenu::on_item(GtkMenuItem* item, gpointer data) {
  auto* self = static_cast<WindowMenu*>(data);
  const std::string_view action = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kesa-action"));
  // Button 0 asks the window manager for a move or a resize by the arrow keys.
  if (action == "move") {
    gtk_window_begin_move_drag(self->window_, 0, 0, 0, GDK_CURRENT_TIME);
  } else if (action == "size") {
    gtk_window_begin_resize_drag(self->window_, GDK_WINDOW_EDGE_SOUTH_EAST, 0, 0, 0, GDK_CURRENT_TIME);
  } else {
    self->command_(action);
  }
}

}  // namespace kesa::shell::gtk
