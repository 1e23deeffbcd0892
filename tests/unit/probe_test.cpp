#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "main/config.h"
#include "test_support.h"

namespace kesa {
namespace {

// Runs kesa-probe with one line of input and returns its one line of output.
nlohmann::json probe(const std::string& command, const std::string& input) {
  test::TempDir dir;
  test::write_file(dir.path() / "in", input + "\n");
  const std::string cmd = std::string(KESA_PROBE_PATH) + " " + command + " < " + (dir.path() / "in").string();
  FILE* pipe = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  return nlohmann::json::parse(out);
}

TEST(Probe, ConfigAnswersTheCoresIdentity) {
  auto out = probe("config", "{}");
  EXPECT_EQ(out["site_origin"], config::SITE_ORIGIN);
  EXPECT_EQ(out["app_id"], config::APP_ID);
  EXPECT_EQ(out["local_origin"], config::LOCAL_ORIGIN);
  EXPECT_EQ(out["csp"], config::content_security_policy());
  EXPECT_EQ(out["version"], "0.3.4");
  EXPECT_EQ(out["os"], "linux");
  EXPECT_EQ(out["local_scheme"], "kesa-ui");
  EXPECT_EQ(out["local_host"], "localhost");
  EXPECT_EQ(out["payment_hosts"].size(), 2u);
}

TEST(Probe, NavigationDecisions) {
  const std::string site(config::SITE_ORIGIN);
  EXPECT_EQ(probe("nav-site", R"({"url": ")" + site + R"(/app/native/update-now", "new_window": false})"),
            (nlohmann::json{{"decision", "Native"}, {"action", "update-now"}}));
  EXPECT_EQ(probe("nav-site", R"({"url": "mailto:a@b.c", "new_window": true})"),
            (nlohmann::json{{"decision", "External"}}));
  EXPECT_EQ(probe("nav-bar", R"({"url": "kesa-ui://localhost/native/update-now"})"),
            (nlohmann::json{{"allow", false}, {"action", "update-now"}}));
  EXPECT_EQ(probe("nav-bar", R"({"url": "kesa-ui://localhost/bar.html"})"),
            (nlohmann::json{{"allow", true}, {"action", nullptr}}));
}

TEST(Probe, DeepLinkTargets) {
  const std::string site(config::SITE_ORIGIN);
  const struct {
    const char* input;
    nlohmann::json target;
  } cases[] = {
      {R"({"link": "kesa://open/"})", site + "/"},
      {R"({"link": "kesa://open/games?x=1#f"})", site + "/games"},
      {R"({"link": "kesa://open/app/native/update-now"})", nullptr},
      {R"({"link": "kesa://open//other-host/"})", nullptr},
      {R"({"link": "kesa://open/a\\b"})", nullptr},
      {R"({"link": "kesa://signin"})", nullptr},
      {R"({"link": "KESA://OPEN/Games"})", nullptr},
      {R"({"link": "kesa://open/%2e%2e/x"})", site + "/x"},
      {R"({"link": "kesa:open/x"})", nullptr},
      {R"({"link": "https://kesa.gg/"})", nullptr},
      {R"({"link": null})", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(probe("deep-link", c.input), (nlohmann::json{{"target", c.target}})) << c.input;
}

TEST(Probe, LogAppendsThroughTheLog) {
  test::TempDir dir;
  test::ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
  probe("log", R"({"message": "hello from a script"})");
  EXPECT_TRUE(test::read_file(dir.path() / std::string(config::APP_ID) / "kesa.log").ends_with(" hello from a script\n"));
}

}  // namespace
}  // namespace kesa
