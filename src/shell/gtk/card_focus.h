// The keyboard on a card the window draws itself (the stuck-page card, the questions): the
// card takes the focus as it appears, Tab and Shift+Tab go round its own buttons only, Escape
// answers as `escape` says, and the focus goes back where it was when the card goes.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace kesa::shell::gtk {

class CardFocus {
 public:
  // Main thread; `card` outlives this.
  CardFocus(GtkWidget* card, std::function<void()> escape);
  ~CardFocus();
  CardFocus(const CardFocus&) = delete;
  CardFocus& operator=(const CardFocus&) = delete;

  // Remembers what had the keyboard and gives it to `first`.
  void take_focus(GtkWidget* first);
  // Once the card is hidden or gone: the focus goes back, unless the user has put it elsewhere.
  void give_back();

 private:
  static gboolean on_key(GtkWidget* card, GdkEventKey* event, gpointer self);
  void watch(GtkWidget** slot, GtkWidget* widget);

  GtkWidget* card_;
  std::function<void()> escape_;
  GtkWidget* top_ = nullptr;     // weak
  GtkWidget* before_ = nullptr;  // weak
};

}  // namespace kesa::shell::gtk
