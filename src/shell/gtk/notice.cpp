/*
 * Shows one text pill near the top of a fixed-layout plane and hides it again when a GLib timeout
 * fires. The pill is built on the first show and reused after that. Each show updates the text and
 * accessible name, then removes and re-adds the pill so it sits above later children. It then
 * positions the pill and restarts the timer. A weak pointer sets pill_ to null if the plane
 * destroys the pill first.
 */
#include "shell/gtk/notice.h"

#include <algorithm>
#include <utility>

#include "shell/gtk/plane.h"

namespace kesa::shell::gtk {
namespace {

constexpr int MARGIN = 16;

}  // namespace

Notice::~Notice() {
  // A pending timeout is removed so on_over never runs with a destroyed this.
  if (timer_ != 0) g_source_remove(timer_);
  if (pill_ != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(pill_), reinterpret_cast<gpointer*>(&pill_));
    gtk_widget_destroy(pill_);
  }
}

void Notice::show(const std::string& text, std::chrono::milliseconds time) {
  if (pill_ == nullptr) {
    pill_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    g_object_add_weak_pointer(G_OBJECT(pill_), reinterpret_cast<gpointer*>(&pill_));
    look_.apply(pill_, "kesa-notice");
    label_ = gtk_label_new(nullptr);
    gtk_label_set_ellipsize(GTK_LABEL(label_), PANGO_ELLIPSIZE_END);
    look_.apply(label_);
    gtk_box_pack_start(GTK_BOX(pill_), label_, TRUE, TRUE, 0);
    // Read out as it appears, as a status line.
    atk_object_set_role(gtk_widget_get_accessible(pill_), ATK_ROLE_NOTIFICATION);
    gtk_fixed_put(GTK_FIXED(plane_), pill_, 0, 0);
    gtk_widget_show_all(pill_);
  }
  gtk_label_set_text(GTK_LABEL(label_), text.c_str());
  atk_object_set_name(gtk_widget_get_accessible(pill_), text.c_str());
  // Above whatever the plane got since: the views are made again after a crash.
  g_object_ref(pill_);
  gtk_container_remove(GTK_CONTAINER(plane_), pill_);
  gtk_fixed_put(GTK_FIXED(plane_), pill_, 0, 0);
  g_object_unref(pill_);
  gtk_widget_show(pill_);
  place(gtk_widget_get_allocated_width(plane_));
  if (timer_ != 0) g_source_remove(timer_);
  // Any earlier timer is dropped, so each show gets its full time and an older hide cannot cut it
  // short.
  timer_ = g_timeout_add(static_cast<guint>(time.count()), &Notice::on_over, this);
}

void Notice::place(int width) {
  if (pill_ == nullptr) return;
  int natural = 0;
  gtk_widget_get_preferred_width(pill_, nullptr, &natural);
  int height = 0;
  gtk_widget_get_preferred_height(pill_, nullptr, &height);
  // Clamped to the plane minus both margins, at least 1: natural 500 in width 300 gives 268, and
  // width 20 gives 1.
  const int w = std::max(1, std::min(natural, width - 2 * MARGIN));
  plane_place(plane_, pill_, std::max(0, (width - w) / 2), MARGIN, w, height);
}

void Notice::hide() {
  if (pill_ != nullptr) gtk_widget_hide(pill_);
}

gboolean Notice::on_over(gpointer data) {
  auto* self = static_cast<Notice*>(data);
  self->timer_ = 0;
  self->hide();
  return G_SOURCE_REMOVE;
}

}  // namespace kesa::shell::gtk
