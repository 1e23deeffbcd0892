/*
 * Opens a URI with the desktop's default handler through GIO, failing with GIO's message when the
 * launch fails.
 */
#include "shell/gtk/opener.h"

#include <gio/gio.h>

#include "shell/gtk/gobject.h"

namespace kesa::shell::gtk {

Result<void> open_uri(const std::string& uri) {
  GErrorPtr error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) {
    return fail("couldn't open " + uri + ": " + error.message());
  }
  return ok();
}

}  // namespace kesa::shell::gtk
