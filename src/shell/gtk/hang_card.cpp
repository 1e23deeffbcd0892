#include "shell/gtk/hang_card.h"

#include <algorithm>

#include "shell/gtk/card_focus.h"
#include "shell/gtk/gobject.h"
#include "shell/gtk/plane.h"

namespace kesa::shell::gtk {
namespace {

constexpr int CARD_WIDTH = 360, CARD_HEIGHT = 150;
constexpr const char* TEXT = "This page isn't responding";

// As the app's own cards look: the panel colour, a thin line, the lime button. The text in
// the desktop's font, so it follows its text scaling.
constexpr const char* CSS = R"css(
.kesa-hang { background: #131418; border: 1px solid #24262c; border-radius: 18px; padding: 24px; }
.kesa-hang label { color: #ffffff; font-weight: 700; font-size: 1.3em; }
.kesa-hang button { border-radius: 12px; min-height: 36px; min-width: 120px; border: 1px solid #9a9ea8;
  background: #131418; color: #ffffff; box-shadow: none; text-shadow: none; }
.kesa-hang button.kesa-reload { background: #c6f23a; color: #10140a; border: none; }
)css";

void style(GtkWidget* widget, GtkCssProvider* css, const char* css_class) {
  GtkStyleContext* context = gtk_widget_get_style_context(widget);
  gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (css_class != nullptr) gtk_style_context_add_class(context, css_class);
}

void pressed(GtkButton*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

}  // namespace

HangCard::HangCard(GtkWidget* plane, std::function<void()> wait, std::function<void()> reload)
    : plane_(plane), wait_(std::move(wait)), reload_(std::move(reload)) {}

HangCard::~HangCard() {
  if (card_ != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(card_), reinterpret_cast<gpointer*>(&card_));
    gtk_widget_destroy(card_);
  }
}

void HangCard::show(int x, int y, int width, int height) {
  const bool was_shown = shown();
  if (card_ == nullptr) {
    auto css = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(), CSS, -1, nullptr);
    card_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 20);
    g_object_add_weak_pointer(G_OBJECT(card_), reinterpret_cast<gpointer*>(&card_));
    style(card_, css.get(), "kesa-hang");
    GtkWidget* text = gtk_label_new(TEXT);
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
    style(text, css.get(), nullptr);
    gtk_box_pack_start(GTK_BOX(card_), text, FALSE, FALSE, 0);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_box_set_homogeneous(GTK_BOX(row), TRUE);
    wait_button_ = gtk_button_new_with_label("Wait");
    GtkWidget* reload = gtk_button_new_with_label("Reload");
    style(wait_button_, css.get(), nullptr);
    style(reload, css.get(), "kesa-reload");
    g_signal_connect(wait_button_, "clicked", G_CALLBACK(pressed), &wait_);
    g_signal_connect(reload, "clicked", G_CALLBACK(pressed), &reload_);
    gtk_box_pack_start(GTK_BOX(row), wait_button_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), reload, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(card_), row, FALSE, FALSE, 0);
    // A screen reader speaks it as it appears: an alert, its text as the description.
    AtkObject* accessible = gtk_widget_get_accessible(card_);
    atk_object_set_role(accessible, ATK_ROLE_ALERT);
    atk_object_set_name(accessible, TEXT);
    atk_object_set_description(accessible, TEXT);
    // Tab stays between the two buttons; Escape waits.
    focus_.emplace(card_, [this] { wait_(); });
    // Added last, so drawn above the views.
    gtk_fixed_put(GTK_FIXED(plane_), card_, 0, 0);
    gtk_widget_show_all(card_);
  }
  // As tall as its text needs at the desktop's text size, within the view.
  const int w = std::min(CARD_WIDTH, width);
  int natural = CARD_HEIGHT;
  gtk_widget_get_preferred_height_for_width(card_, w, nullptr, &natural);
  const int h = std::min(std::max(CARD_HEIGHT, natural), height);
  plane_place(plane_, card_, x + (width - w) / 2, y + (height - h) / 2, w, h);
  gtk_widget_show(card_);
  // No live game to protect: the keyboard goes to the card, and comes back as it goes.
  if (!was_shown) focus_->take_focus(wait_button_);
}

void HangCard::hide() {
  if (card_ != nullptr && gtk_widget_get_visible(card_)) {
    gtk_widget_hide(card_);
    focus_->give_back();
  }
}

}  // namespace kesa::shell::gtk
