#include "shell/gtk/question_card.h"

#include <algorithm>
#include <utility>

#include "shell/gtk/plane.h"

namespace kesa::shell::gtk {
namespace {

constexpr int WIDTH = 340, MARGIN = 16;

GtkWidget* text_label(const CardLook& look, const std::string& text, const char* css_class) {
  // Plain text: what the question says is never read as markup.
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  // Wrapped to the card's width rather than widening it.
  gtk_label_set_max_width_chars(GTK_LABEL(label), 24);
  look.apply(label, css_class);
  return label;
}

}  // namespace

QuestionCard::QuestionCard(GtkWidget* plane, Question question, std::function<void(bool)> answer)
    : plane_(plane), answer_(std::move(answer)) {
  card_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  g_object_add_weak_pointer(G_OBJECT(card_), reinterpret_cast<gpointer*>(&card_));
  look_.apply(card_, "kesa-card");
  gtk_box_pack_start(GTK_BOX(card_), text_label(look_, question.title, "kesa-title"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(card_), text_label(look_, question.text, "kesa-text"), FALSE, FALSE, 0);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_box_set_homogeneous(GTK_BOX(row), TRUE);
  GtkWidget* decline = gtk_button_new_with_label(question.decline.c_str());
  accept_ = gtk_button_new_with_label(question.accept.c_str());
  look_.apply(decline);
  look_.apply(accept_, "kesa-main");
  // A press moves no focus: the card has it already, and gives it back as it goes.
  gtk_widget_set_focus_on_click(decline, FALSE);
  gtk_widget_set_focus_on_click(accept_, FALSE);
  g_signal_connect(decline, "clicked", G_CALLBACK(on_pressed), this);
  g_signal_connect(accept_, "clicked", G_CALLBACK(on_pressed), this);
  // As the app's cards have them: the main button first.
  gtk_box_pack_start(GTK_BOX(row), accept_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row), decline, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(card_), row, FALSE, FALSE, 6);
  // Screen readers hear it as a question of the app's, by its title.
  AtkObject* accessible = gtk_widget_get_accessible(card_);
  atk_object_set_role(accessible, ATK_ROLE_ALERT);
  atk_object_set_name(accessible, question.title.c_str());
  atk_object_set_description(accessible, question.text.c_str());
  // Added last, so drawn above the views.
  gtk_fixed_put(GTK_FIXED(plane_), card_, 0, 0);
  gtk_widget_show_all(card_);
  // Asked of the user: the keyboard goes to it, Tab stays on its buttons, Escape declines.
  focus_.emplace(card_, [this] {
    if (auto no = std::exchange(answer_, nullptr)) no(false);
  });
  focus_->take_focus(accept_);
}

QuestionCard::~QuestionCard() {
  if (card_ != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(card_), reinterpret_cast<gpointer*>(&card_));
    gtk_widget_destroy(card_);
    focus_->give_back();
  }
}

void QuestionCard::place(int width, int height) {
  if (card_ == nullptr) return;
  const int w = std::max(1, std::min(WIDTH, width - 2 * MARGIN));
  int natural = 0;
  gtk_widget_get_preferred_height_for_width(card_, w, nullptr, &natural);
  const int h = std::max(1, std::min(natural, height - 2 * MARGIN));
  plane_place(plane_, card_, MARGIN, std::max(0, height - MARGIN - h), w, h);
}

void QuestionCard::on_pressed(GtkButton* button, gpointer data) {
  auto* self = static_cast<QuestionCard*>(data);
  // Once: the card's owner may drop it from the answer.
  if (auto answer = std::exchange(self->answer_, nullptr)) answer(GTK_WIDGET(button) == self->accept_);
}

}  // namespace kesa::shell::gtk
