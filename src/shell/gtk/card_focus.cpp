/*
 * Gives a self-drawn card its own keyboard handling. The constructor routes the card's key presses
 * and releases to on_key. take_focus stores the toplevel window and the previously focused widget
 * in weak slots, then focuses the card's first widget. give_back later returns the focus to that
 * stored widget. watch keeps both slots as GObject weak pointers, so a destroyed widget turns its
 * slot to null instead of leaving it dangling.
 */
#include "shell/gtk/card_focus.h"

#include <gdk/gdkkeysyms.h>

#include <utility>
#include <vector>

namespace kesa::shell::gtk {
namespace {

// Hidden subtrees are skipped whole, and a button's own children are never searched.
void collect_buttons(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  if (!gtk_widget_get_visible(widget)) return;
  if (GTK_IS_BUTTON(widget)) {
    if (gtk_widget_get_can_focus(widget) && gtk_widget_is_sensitive(widget)) out.push_back(widget);
    return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c != nullptr; c = c->next) collect_buttons(GTK_WIDGET(c->data), out);
  g_list_free(children);
}

}  // namespace

CardFocus::CardFocus(GtkWidget* card, std::function<void()> escape) : card_(card), escape_(std::move(escape)) {
  g_signal_connect(card_, "key-press-event", G_CALLBACK(on_key), this);
  g_signal_connect(card_, "key-release-event", G_CALLBACK(on_key), this);
}

CardFocus::~CardFocus() {
  watch(&top_, nullptr);
  watch(&before_, nullptr);
}

// The old weak pointer is removed before the slot changes, and the destructor clears both slots,
// so GObject never writes into a freed CardFocus.
void CardFocus::watch(GtkWidget** slot, GtkWidget* widget) {
  if (*slot != nullptr) g_object_remove_weak_pointer(G_OBJECT(*slot), reinterpret_cast<gpointer*>(slot));
  *slot = widget;
  if (widget != nullptr) g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(slot));
}

void CardFocus::take_focus(GtkWidget* first) {
  GtkWidget* top = gtk_widget_get_toplevel(card_);
  if (!GTK_IS_WINDOW(top)) return;
  watch(&top_, top);
  GtkWidget* had = gtk_window_get_focus(GTK_WINDOW(top));
  // A focus already inside the card is not remembered, so give_back never hands the focus back
  // into the card itself.
  if (had != nullptr && had != card_ && !gtk_widget_is_ancestor(had, card_)) watch(&before_, had);
  gtk_widget_grab_focus(first);
}

void CardFocus::give_back() {
  if (top_ == nullptr || gtk_widget_in_destruction(top_)) return;
  GtkWidget* now = gtk_window_get_focus(GTK_WINDOW(top_));
  // The focus goes back only when nothing has it or it is still within the card; if the user moved
  // it elsewhere, it stays there.
  const bool ours = now == nullptr || (card_ != nullptr && gtk_widget_is_ancestor(now, card_));
  if (ours && before_ != nullptr && gtk_widget_get_visible(before_)) gtk_widget_grab_focus(before_);
  watch(&before_, nullptr);
}

gboolean CardFocus::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<CardFocus*>(data);
  // The app's own keys (F11, Alt+Enter) still reach the view that had the keyboard.
  const bool app_key = (event->keyval >= GDK_KEY_F1 && event->keyval <= GDK_KEY_F24) ||
                       (event->state & GDK_MOD1_MASK) != 0;
  if (app_key) {
    // App keys are replayed on the remembered widget; with none remembered, FALSE lets the event
    // propagate as usual.
    return self->before_ != nullptr && gtk_widget_event(self->before_, reinterpret_cast<GdkEvent*>(event)) ? TRUE
                                                                                                          : FALSE;
  }
  // Shift is masked out so Shift+Tab still counts as Tab; any other modifier, or a key release,
  // passes through untouched.
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask() & ~GDK_SHIFT_MASK;
  if (mods != 0 || event->type != GDK_KEY_PRESS) return FALSE;
  if (event->keyval == GDK_KEY_Escape) {
    self->escape_();
    return TRUE;
  }
  if (event->keyval != GDK_KEY_Tab && event->keyval != GDK_KEY_ISO_Left_Tab && event->keyval != GDK_KEY_KP_Tab) {
    return FALSE;
  }
  std::vector<GtkWidget*> buttons;
  collect_buttons(self->card_, buttons);
  // Tab is swallowed even when there are no buttons, so the focus never leaves the card.
  if (buttons.empty()) return TRUE;
  const bool back = event->keyval == GDK_KEY_ISO_Left_Tab || (event->state & GDK_SHIFT_MASK) != 0;
  const auto n = buttons.size();
  // With 3 buttons and none focused, Tab starts at 2 and lands on (2+1)%3 = 0, the first;
  // Shift+Tab starts at 0 and lands on (0+3-1)%3 = 2, the last.
  std::size_t at = back ? 0 : n - 1;  // from outside the buttons: the first (or the last)
  for (std::size_t i = 0; i < n; ++i) {
    if (gtk_widget_has_focus(buttons[i])) at = i;
  }
  gtk_widget_grab_focus(buttons[back ? (at + n - 1) % n : (at + 1) % n]);
  return TRUE;
}

}  // namespace kesa::shell::gtk
