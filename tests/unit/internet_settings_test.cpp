/*
 * Table-checks internet_settings_proxy, which picks the proxy for one URL from the settings:
 * whether the proxy is on, the server list and the bypass list.
 */
#include "net/internet_settings.h"

#include <gtest/gtest.h>

namespace kesa::net {
namespace {

TEST(InternetSettings, ProxyForAUrl) {
  struct Case {
    const char* name;
    InternetSettings settings;
    const char* url;
    std::optional<std::string> proxy;
  };
  const Case cases[] = {
      {"off", {false, "proxy:8080", ""}, "https://kesa.gg/x", std::nullopt},
      {"on without a server", {true, "", ""}, "https://kesa.gg/x", std::nullopt},
      {"one server for all", {true, "Proxy.corp:8080", ""}, "https://kesa.gg/x", "http://proxy.corp:8080"},
      {"one server written as a URL", {true, "http://proxy:3128", ""}, "https://kesa.gg/x", "http://proxy:3128"},
      {"per protocol: the https one", {true, "http=a:1; https=b:2", ""}, "https://kesa.gg/x", "http://b:2"},
      {"per protocol without https", {true, "http=a:1;ftp=c:3", ""}, "https://kesa.gg/x", std::nullopt},
      {"only SOCKS named", {true, "http=a:1;socks=s:1080", ""}, "https://kesa.gg/x", "socks://s:1080"},
      {"the https one before SOCKS", {true, "socks=s:1080;https=b:2", ""}, "https://kesa.gg/x", "http://b:2"},
      {"override by wildcard", {true, "p:1", "*.gg;10.*"}, "https://kesa.gg/x", std::nullopt},
      {"override by address", {true, "p:1", "*.gg;10.*"}, "https://10.1.2.3/x", std::nullopt},
      {"override case-blind", {true, "p:1", "KESA.GG"}, "https://kesa.gg/x", std::nullopt},
      {"override of another host", {true, "p:1", "*.example.com"}, "https://kesa.gg/x", "http://p:1"},
      {"<local> for a plain name", {true, "p:1", "<local>"}, "https://intranet/x", std::nullopt},
      {"<local> not for a dotted name", {true, "p:1", "<local>"}, "https://kesa.gg/x", "http://p:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(internet_settings_proxy(c.settings, c.url), c.proxy) << c.name;
}

}  // namespace
}  // namespace kesa::net
