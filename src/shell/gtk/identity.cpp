/*
 * Tells the desktop who the app is: the program name before GTK starts, then the window class and
 * a default icon list decoded from the PNGs built into the executable, one per size in ICON_SIZES,
 * with any size that has no built-in file left out.
 */
#include "shell/gtk/identity.h"

#include <gtk/gtk.h>

#include <string_view>

#include "shell/gtk/gobject.h"

namespace kesa::shell::gtk {
namespace {

// The sizes of the Windows icon group: what task switchers, panels and title bars ask for.
constexpr std::string_view ICON_SIZES[] = {"16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"};

GdkPixbuf* pixbuf_of(std::string_view png) {
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                                               png.size(), nullptr) != FALSE;
  // Close runs even after a failed write, so the loader is always finished before it is dropped;
  // either failure gives no icon for that size.
  if (gdk_pixbuf_loader_close(loader.get(), nullptr) == FALSE || !written) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  // The loader's pixbuf is borrowed and goes with the loader, so the caller is given a reference
  // of its own.
  return pixbuf != nullptr ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
}

}  // namespace

void set_program_name(const std::string& app_id) {
  if (g_get_prgname() == nullptr) g_set_prgname(app_id.c_str());
}

void set_identity(const std::string& app_id) {
  gdk_set_program_class(app_id.c_str());
  GList* icons = nullptr;
  for (const auto size : ICON_SIZES) {
    const auto png = icon_file(std::string(size) + "/apps/kesa.png");
    if (png.empty()) continue;
    if (GdkPixbuf* pixbuf = pixbuf_of(png)) icons = g_list_append(icons, pixbuf);
  }
  // The window takes its own references.
  if (icons != nullptr) gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace kesa::shell::gtk
