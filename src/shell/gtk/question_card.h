// A question the app asks on the user's behalf (may the site send notifications?). Drawn by GTK
// above the views, never by a page: a page can cover or restyle whatever it draws itself, and
// only a press on one of these buttons answers.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "shell/gtk/card_focus.h"
#include "shell/gtk/card_look.h"
#include "shell/shell.h"

namespace kesa::shell::gtk {

class QuestionCard {
 public:
  // Main thread. The card lives on the plane until this goes; `answer` runs once, from a press.
  QuestionCard(GtkWidget* plane, Question question, std::function<void(bool accepted)> answer);
  ~QuestionCard();
  QuestionCard(const QuestionCard&) = delete;
  QuestionCard& operator=(const QuestionCard&) = delete;

  // At the lower left of the window's client area, in logical pixels.
  void place(int width, int height);
  GtkWidget* widget() const { return card_; }

 private:
  static void on_pressed(GtkButton* button, gpointer self);

  CardLook look_;
  GtkWidget* plane_;
  GtkWidget* card_ = nullptr;  // owned by the plane
  GtkWidget* accept_ = nullptr;
  std::function<void(bool)> answer_;
  std::optional<CardFocus> focus_;
};

}  // namespace kesa::shell::gtk
