// The desktop's proxy as GIO reads it from GNOME's settings, here kept in memory so the test
// changes nothing outside its own process.
#include <gio/gio.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "main/config.h"
#include "main/profile.h"
#include "net_test.h"
#include "shell/gtk/proxy.h"
#include "tinyproxy.h"

namespace kesa {
namespace {

class DesktopProxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before GIO picks its resolver: in-memory settings, and GNOME's resolver for them.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    ::setenv("GIO_USE_PROXY_RESOLVER", "gnome", 1);
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                             "ALL_PROXY", "NO_PROXY"}) {
      ::unsetenv(name);
    }
  }

  // Sets the desktop's proxy: mode "none" or "manual" with an https (or socks) proxy.
  static void settings(const char* mode, const char* child, const char* host, int port,
                       std::vector<const char*> ignore = {}) {
    GSettings* proxy = g_settings_new("org.gnome.system.proxy");
    ignore.push_back(nullptr);
    g_settings_set_strv(proxy, "ignore-hosts", ignore.data());
    for (const char* other : {"org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"}) {
      GSettings* s = g_settings_new(other);
      const bool chosen = child && std::string_view(other).ends_with(child);
      g_settings_set_string(s, "host", chosen ? host : "");
      g_settings_set_int(s, "port", chosen ? port : 0);
      g_object_unref(s);
    }
    g_settings_set_string(proxy, "mode", mode);
    g_object_unref(proxy);
    // The resolver hears of changes through the main context.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  std::string site_url() const { return std::string(config::SITE_ORIGIN) + "/"; }
};

TEST_F(DesktopProxy, NamesWhatTheDesktopSays) {
  settings("none", nullptr, "", 0);
  EXPECT_EQ(shell::gtk::desktop_proxy(site_url()), std::nullopt);

  settings("manual", "https", "proxy.example", 3128);
  EXPECT_EQ(shell::gtk::desktop_proxy(site_url()), "http://proxy.example:3128");

  settings("manual", "https", "proxy.example", 3128, {config::SITE_HOST.data()});
  EXPECT_EQ(shell::gtk::desktop_proxy(site_url()), std::nullopt) << "the site host is in the ignore list";

  settings("manual", "socks", "socks.example", 1080);
  EXPECT_EQ(shell::gtk::desktop_proxy(site_url()), "socks5://socks.example:1080");
}

TEST_F(DesktopProxy, CarriesTheClientsRequestsThroughARealProxy) {
  test::Tinyproxy proxy;
  ASSERT_TRUE(proxy.ready());
  const std::string port = proxy.url().substr(proxy.url().rfind(':') + 1);
  settings("manual", "https", "127.0.0.1", std::stoi(port));
  auto& site = test::demo_site();
  site.reset();

  net::ClientConfig c = test::site_config();
  c.system_proxy = &shell::gtk::desktop_proxy;
  auto doc = net::Client(c).get_json(PROFILE.release_list_path);
  ASSERT_TRUE(doc) << doc.error();
  const auto connects = proxy.connects();
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_TRUE(connects[0].starts_with("CONNECT " + std::string(config::SITE_HOST) + ":" + std::to_string(site.port())));
}

}  // namespace
}  // namespace kesa
