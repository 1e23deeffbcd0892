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

void keep_pace_in_background(WebKitSettings* settings) {
  static constexpr std::string_view OFF[] = {
      "HiddenPageDOMTimerThrottling",               // timers of a hidden page to once a second
      "HiddenPageDOMTimerThrottlingAutoIncreases",  // ... and slower the longer it stays hidden
      "PageVisibilityBasedProcessSuppression",      // the hidden page's process put to sleep
      "HiddenPageCSSAnimationSuspension",           // CSS animations of a hidden page stopped
      "DOMTimersThrottling",                        // timers that only touch what is not seen
  };
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    const std::string_view id = webkit_feature_get_identifier(feature);
    for (const auto off : OFF) {
      if (id == off) webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(all);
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
  if (data_folder) {
    // The engine keeps cookies in memory unless told where to store them: on disk, a user stays
    // signed in to the site across starts, as in a browser. Only cookies with a lifetime are
    // stored; session cookies still end with the process. They carry the user's sign-in, so the
    // folder is the user's alone, as a browser's profile is.
    std::error_code ignored;
    std::filesystem::create_directories(*data_folder / "webkit", ignored);
    std::filesystem::permissions(*data_folder / "webkit", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ignored);
    const auto cookies = (*data_folder / "webkit" / COOKIES_FILE).string();
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  Engine engine;
  engine.context = make_web_context(data.get());
  if (!engine.context) return fail("the web engine could not start");

  register_local_scheme(engine.context.get(), std::move(files));
  tune_web_processes(engine.context.get());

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
