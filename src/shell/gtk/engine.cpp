#include "shell/gtk/engine.h"

#include <fcntl.h>
#include <unistd.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "main/config.h"

namespace kesa::shell::gtk {

// Without a render node of the kernel's graphics driver, Mesa can only draw on the CPU
// (llvmpipe), where compositing costs far more than drawing without it. Asking for a render node
// is nearly free; making a GL context to read the renderer's name cost a few hundred
// milliseconds of every start.
bool software_gl() {
  if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE"); forced != nullptr && forced[0] != '\0' &&
                                                                  std::string_view(forced) != "0") {
    return true;
  }
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ignored)) {
    if (!entry.path().filename().string().starts_with("renderD")) continue;
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return false;
    }
  }
  return true;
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
    engine.site_certificate = std::move(cert);
  }
  engine.accelerate = !software_gl();
  return engine;
}

}  // namespace kesa::shell::gtk
