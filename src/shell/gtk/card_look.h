// The look of the cards the window draws itself (the stuck-page card, the questions asked on
// the user's behalf, the notices): the app's own cards' colours, from one style sheet.
#pragma once

#include <gtk/gtk.h>

#include "shell/gtk/gobject.h"

namespace kesa::shell::gtk {

class CardLook {
 public:
  CardLook();
  // Gives the widget the sheet and, when not null, one of its classes: "kesa-card", "kesa-main"
  // (the lime button), "kesa-title", "kesa-text", "kesa-notice".
  void apply(GtkWidget* widget, const char* css_class = nullptr) const;

 private:
  GObjectPtr<GtkCssProvider> css_;
};

}  // namespace kesa::shell::gtk
