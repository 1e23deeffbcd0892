#include "shell/gtk/hang_card.h"

#include <algorithm>

#include "shell/gtk/gobject.h"
#include "shell/gtk/plane.h"

namespace kesa::shell::gtk {
namespace {

constexpr int CARD_WIDTH = 360, CARD_HEIGHT = 150;

// As the app's own cards look: the panel colour, a thin line, the lime button.
constexpr const char* CSS = R"css(
.kesa-hang { background: #131418; border: 1px solid #24262c; border-radius: 18px; padding: 24px; }
.kesa-hang label { color: #ffffff; font-weight: 700; font-size: 17px; }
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
  if (card_ == nullptr) {
    auto css = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(), CSS, -1, nullptr);
    card_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 20);
    g_object_add_weak_pointer(G_OBJECT(card_), reinterpret_cast<gpointer*>(&card_));
    style(card_, css.get(), "kesa-hang");
    GtkWidget* text = gtk_label_new("This page isn't responding");
    style(text, css.get(), nullptr);
    gtk_box_pack_start(GTK_BOX(card_), text, FALSE, FALSE, 0);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_box_set_homogeneous(GTK_BOX(row), TRUE);
    GtkWidget* wait = gtk_button_new_with_label("Wait");
    GtkWidget* reload = gtk_button_new_with_label("Reload");
    style(wait, css.get(), nullptr);
    style(reload, css.get(), "kesa-reload");
    g_signal_connect(wait, "clicked", G_CALLBACK(pressed), &wait_);
    g_signal_connect(reload, "clicked", G_CALLBACK(pressed), &reload_);
    gtk_box_pack_start(GTK_BOX(row), wait, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), reload, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(card_), row, FALSE, FALSE, 0);
    // Added last, so drawn above the views.
    gtk_fixed_put(GTK_FIXED(plane_), card_, 0, 0);
    gtk_widget_show_all(card_);
  }
  const int w = std::min(CARD_WIDTH, width), h = std::min(CARD_HEIGHT, height);
  plane_place(plane_, card_, x + (width - w) / 2, y + (height - h) / 2, w, h);
  gtk_widget_show(card_);
}

void HangCard::hide() {
  if (card_ != nullptr) gtk_widget_hide(card_);
}

}  // namespace kesa::shell::gtk
