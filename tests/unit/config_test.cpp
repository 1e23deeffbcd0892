/*
 * Pins the build's fixed settings: the exact content security policy, the app id derived from the
 * site host, which view and origin may call which window command, and the contents of the Windows
 * and Linux profiles together with the one chosen for this platform.
 */
#include <gtest/gtest.h>

#include "main/config.h"
#include "main/profile.h"

namespace kesa {
namespace {

TEST(Config, ContentSecurityPolicyNamesTheBridgeAndTheSite) {
  // The whole policy is compared as one string, so any added or reordered source fails here; only
  // the site origin at its end comes from the configuration.
  EXPECT_EQ(config::content_security_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "connect-src 'self' kesa-ipc: http://ipc.localhost " +
                std::string(config::SITE_ORIGIN));
}

TEST(Config, AppIdIsTheSiteHostReversed) {
  std::string host(config::SITE_HOST);
  std::vector<std::string> labels;
  // Splits the host at its dots; at the last label find gives npos, substr takes the rest and the
  // loop ends. A host a.b.c gives labels a, b, c and expects c.b.a.desktop.
  for (std::size_t start = 0;;) {
    auto dot = host.find('.', start);
    labels.push_back(host.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  std::string expected;
  for (auto it = labels.rbegin(); it != labels.rend(); ++it) expected += *it + ".";
  EXPECT_EQ(config::APP_ID, expected + "desktop");
  EXPECT_TRUE(config::SITE_ORIGIN.starts_with("https://"));
  EXPECT_FALSE(config::SITE_ORIGIN.ends_with("/"));
}

TEST(Config, OnlyTheBarsLocalPageMayCallTheWindowCommands) {
  struct Case {
    const char* view;
    std::string_view origin;
    const char* command;
    bool allowed;
  };
  const Case cases[] = {
      {"bar", config::LOCAL_ORIGIN, "minimize", true},
      {"bar", config::LOCAL_ORIGIN, "toggle_maximize", true},
      {"bar", config::LOCAL_ORIGIN, "close", true},
      {"bar", config::LOCAL_ORIGIN, "start_dragging", true},
      {"bar", config::LOCAL_ORIGIN, "is_maximized", true},
      {"bar", config::LOCAL_ORIGIN, "set_drag_areas", true},
      {"site", config::SITE_ORIGIN, "set_drag_areas", false},
      {"bar", config::LOCAL_ORIGIN, "set_title", false},
      {"bar", config::LOCAL_ORIGIN, "set_size", false},
      {"bar", config::SITE_ORIGIN, "minimize", false},
      {"bar", "http://localhost", "minimize", false},
      {"site", config::LOCAL_ORIGIN, "minimize", false},
      {"site", config::SITE_ORIGIN, "close", false},
  };
  for (const auto& c : cases) {
    // The view, origin and command are printed so a failure names its row.
    EXPECT_EQ(config::may_call(c.view, c.origin, c.command), c.allowed) << c.view << " " << c.origin << " " << c.command;
  }
}

TEST(Profile, BothProfilesAsData) {
  EXPECT_EQ(WINDOWS_PROFILE.os_name, "windows");
  EXPECT_EQ(WINDOWS_PROFILE.user_agent_platform, "Windows NT 10.0; Win64; x64");
  EXPECT_EQ(WINDOWS_PROFILE.release_list_path, "/download/latest.json");
  EXPECT_EQ(WINDOWS_PROFILE.installer_path, "/download/KesaSetup.exe");
  EXPECT_EQ(LINUX_PROFILE.os_name, "linux");
  EXPECT_EQ(LINUX_PROFILE.user_agent_platform, "X11; Linux x86_64");
  EXPECT_EQ(LINUX_PROFILE.release_list_path, "/download/linux/latest.json");
  EXPECT_EQ(LINUX_PROFILE.installer_path, "/download/linux/KesaSetup.run");
  EXPECT_EQ(LINUX_PROFILE.staged_installer_suffix, ".run");
#ifdef _WIN32
  // PROFILE must be the very object for this platform, compared by address, not just equal data.
  EXPECT_EQ(&PROFILE, &WINDOWS_PROFILE);
#else
  EXPECT_EQ(&PROFILE, &LINUX_PROFILE);
#endif
}

}  // namespace
}  // namespace kesa
