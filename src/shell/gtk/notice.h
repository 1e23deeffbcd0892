// A short notice at the top of the window (how to leave full screen), drawn by GTK above the
// views: in full screen a page could otherwise hide it and draw a desktop of its own.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <string>

#include "shell/gtk/card_look.h"

namespace kesa::shell::gtk {

class Notice {
 public:
  explicit Notice(GtkWidget* plane) : plane_(plane) {}
  ~Notice();
  Notice(const Notice&) = delete;
  Notice& operator=(const Notice&) = delete;

  // Main thread. Shows the text for `time`, replacing what is shown at once.
  void show(const std::string& text, std::chrono::milliseconds time);
  // Centred at the top of the window's client area, in logical pixels.
  void place(int width);
  bool shown() const { return pill_ != nullptr && gtk_widget_get_visible(pill_); }

 private:
  static gboolean on_over(gpointer self);
  void hide();

  CardLook look_;
  GtkWidget* plane_;
  GtkWidget* pill_ = nullptr;  // owned by the plane
  GtkWidget* label_ = nullptr;
  guint timer_ = 0;
};

}  // namespace kesa::shell::gtk
