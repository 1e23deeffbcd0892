/*
 * A GtkFixed subclass whose width and height requests are only a stored minimum, never what its
 * children ask for, so children can sit at any rectangle. plane_set_minimum stores a new minimum
 * and queues a resize so GTK measures the window again, and the type is registered on first use.
 */
#include "shell/gtk/plane.h"

namespace kesa::shell::gtk {
namespace {

struct KesaPlane {
  GtkFixed parent;
  int min_width;
  int min_height;
};
struct KesaPlaneClass {
  GtkFixedClass parent_class;
};

KesaPlane* as_plane(GtkWidget* widget);

// Minimum and natural are the same value, so the request is exactly the stored minimum.
void preferred_width(GtkWidget* widget, gint* minimum, gint* natural) {
  *minimum = *natural = as_plane(widget)->min_width;
}

void preferred_height(GtkWidget* widget, gint* minimum, gint* natural) {
  *minimum = *natural = as_plane(widget)->min_height;
}

void class_init(gpointer klass, gpointer) {
  auto* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->get_preferred_width = preferred_width;
  widget_class->get_preferred_height = preferred_height;
}

// A function-local static, so the type is registered once, on the first call.
GType plane_type() {
  static const GType type = g_type_register_static_simple(GTK_TYPE_FIXED, "KesaPlane", sizeof(KesaPlaneClass),
                                                           &class_init, sizeof(KesaPlane), nullptr, GTypeFlags{});
  return type;
}

KesaPlane* as_plane(GtkWidget* widget) { return G_TYPE_CHECK_INSTANCE_CAST(widget, plane_type(), KesaPlane); }

}  // namespace

GtkWidget* plane_new(int min_width, int min_height) {
  auto* plane = static_cast<KesaPlane*>(g_object_new(plane_type(), nullptr));
  plane->min_width = min_width;
  plane->min_height = min_height;
  return GTK_WIDGET(plane);
}

bool plane_set_minimum(GtkWidget* plane, int min_width, int min_height) {
  auto* p = as_plane(plane);
  // An unchanged minimum queues no resize and does not count as lowered.
  if (p->min_width == min_width && p->min_height == min_height) return false;
  // Going from 400×300 to 500×200 gives true: the height came down, even though the width grew.
  const bool lowered = min_width < p->min_width || min_height < p->min_height;
  p->min_width = min_width;
  p->min_height = min_height;
  gtk_widget_queue_resize(plane);
  return lowered;
}

void plane_place(GtkWidget* plane, GtkWidget* child, int x, int y, int width, int height) {
  gtk_widget_set_size_request(child, width, height);
  // A child already on the plane is moved rather than put on it again.
  if (gtk_widget_get_parent(child) == plane) {
    gtk_fixed_move(GTK_FIXED(plane), child, x, y);
  } else {
    gtk_fixed_put(GTK_FIXED(plane), child, x, y);
  }
}

}  // namespace kesa::shell::gtk
