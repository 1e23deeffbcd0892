#include "shell/gtk/engine.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <array>
#include <string>
#include <string_view>

#include "main/config.h"

namespace kesa::shell::gtk {

bool software_gl() {
  GtkWidget* probe = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_widget_realize(probe);
  bool software = true;
  GErrorPtr error;
  GdkGLContext* gl = gdk_window_create_gl_context(gtk_widget_get_window(probe), error.out());
  if (gl != nullptr) {
    GErrorPtr realize_error;
    if (gdk_gl_context_realize(gl, realize_error.out())) {
      gdk_gl_context_make_current(gl);
      const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
      if (renderer != nullptr) {
        const std::string_view name(renderer);
        constexpr std::array<std::string_view, 5> SOFTWARE{"llvmpipe", "softpipe", "Software Rasterizer", "swrast",
                                                           "SWR"};
        software = false;
        for (auto s : SOFTWARE) {
          if (name.find(s) != std::string_view::npos) software = true;
        }
      }
      gdk_gl_context_clear_current();
    }
    g_object_unref(gl);
  }
  gtk_widget_destroy(probe);
  return software;
}

Result<Engine> start_engine(LocalFiles files, const std::optional<std::filesystem::path>& data_folder) {
  GObjectPtr<WebKitWebsiteDataManager> data;
  if (data_folder) {
    const auto base = (*data_folder / "webkit").string();
    const auto cache = (*data_folder / "webkit" / "cache").string();
    data = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  } else {
    data = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
  }
  Engine engine;
  engine.context =
      GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  if (!engine.context) return fail("the web engine could not start");

  register_local_scheme(engine.context.get(), std::move(files));

  const std::string_view pem = build::DEMO_CERT_PEM;
  if (!pem.empty()) {
    GErrorPtr error;
    auto cert = GObjectPtr<GTlsCertificate>::adopt(
        g_tls_certificate_new_from_pem(pem.data(), static_cast<gssize>(pem.size()), error.out()));
    if (!cert) return fail("the demo site's certificate is unreadable: " + error.message());
    const std::string host(config::SITE_HOST);
    webkit_web_context_allow_tls_certificate_for_host(engine.context.get(), cert.get(), host.c_str());
  }
  engine.accelerate = !software_gl();
  return engine;
}

}  // namespace kesa::shell::gtk
