// The card that asks about a page that has stopped answering. Drawn by GTK above the view, never
// by the stuck page, so it shows and its buttons work whatever the page does.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "shell/gtk/card_focus.h"

namespace kesa::shell::gtk {

class HangCard {
 public:
  // Main thread. The card lives on the plane until this goes.
  HangCard(GtkWidget* plane, std::function<void()> wait, std::function<void()> reload);
  ~HangCard();
  HangCard(const HangCard&) = delete;
  HangCard& operator=(const HangCard&) = delete;

  // In the middle of the view's rectangle, in logical pixels.
  void show(int x, int y, int width, int height);
  void hide();
  bool shown() const { return card_ != nullptr && gtk_widget_get_visible(card_); }

 private:
  GtkWidget* plane_;
  GtkWidget* card_ = nullptr;  // owned by the plane
  GtkWidget* wait_button_ = nullptr;
  std::function<void()> wait_, reload_;
  std::optional<CardFocus> focus_;
};

}  // namespace kesa::shell::gtk
