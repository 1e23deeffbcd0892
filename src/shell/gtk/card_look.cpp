#include "shell/gtk/card_look.h"

namespace kesa::shell::gtk {
namespace {

// As the app's own cards look: the panel colour, a thin line, the lime button. Sizes in points
// of the desktop's font, so the cards follow its text scaling.
constexpr const char* CSS = R"css(
.kesa-card { background: #131418; border: 1px solid #24262c; border-radius: 18px; padding: 22px; }
.kesa-card label, .kesa-notice label { color: #ffffff; }
.kesa-title { font-weight: 700; font-size: 1.3em; }
.kesa-card label.kesa-text { color: #b9bcc4; }
button { border-radius: 12px; min-height: 36px; border: 1px solid #9a9ea8;
  background: #131418; color: #ffffff; box-shadow: none; text-shadow: none; }
button.kesa-main { background: #c6f23a; color: #10140a; border: none; }
.kesa-notice { background: #131418; border: 1px solid #24262c; border-radius: 999px; padding: 10px 18px; }
.kesa-notice label { font-weight: 600; }
)css";

}  // namespace

CardLook::CardLook() : css_(GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new())) {
  gtk_css_provider_load_from_data(css_.get(), CSS, -1, nullptr);
}

void CardLook::apply(GtkWidget* widget, const char* css_class) const {
  GtkStyleContext* context = gtk_widget_get_style_context(widget);
  gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(css_.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (css_class != nullptr) gtk_style_context_add_class(context, css_class);
}

}  // namespace kesa::shell::gtk
