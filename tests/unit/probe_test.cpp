/*
 * Runs the separate kesa-probe program through run_probe, sending one JSON line on standard input
 * and parsing its single JSON reply. The tests first check that the probe reports the same
 * configuration the test build links in: origins, ids, policy, version, OS and local scheme. They
 * then drive navigation decisions, deep-link targets, logging and update parsing through it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "main/config.h"
#include "main/profile.h"
#include "probe_runner.h"
#include "test_support.h"

namespace kesa {
namespace {

// Runs kesa-probe with one line of input and returns its one line of output.
nlohmann::json probe(const std::string& command, const std::string& input) {
  // The added newline ends the one input line. If the output is not one JSON document, parse
  // throws and the test fails.
  return nlohmann::json::parse(test::run_probe(command, input + "\n"));
}

TEST(Probe, ConfigAnswersTheCoresIdentity) {
  auto out = probe("config", "{}");
  EXPECT_EQ(out["site_origin"], config::SITE_ORIGIN);
  EXPECT_EQ(out["app_id"], config::APP_ID);
  EXPECT_EQ(out["local_origin"], config::LOCAL_ORIGIN);
  EXPECT_EQ(out["csp"], config::content_security_policy());
  EXPECT_EQ(out["version"], "0.3.4");
  EXPECT_EQ(out["os"], PROFILE.os_name);
  EXPECT_EQ(out["local_scheme"], "kesa-ui");
  EXPECT_EQ(out["local_host"], "localhost");
  // Only the count of payment hosts is checked: exactly two.
  EXPECT_EQ(out["payment_hosts"].size(), 2u);
}

TEST(Probe, NavigationDecisions) {
  const std::string site(config::SITE_ORIGIN);
  // A site address under /app/native/ becomes a Native decision whose action is the rest of the
  // path. A mailto address opened as a new window goes External.
  EXPECT_EQ(probe("nav-site", R"({"url": ")" + site + R"(/app/native/update-now", "new_window": false})"),
            (nlohmann::json{{"decision", "Native"}, {"action", "update-now"}}));
  EXPECT_EQ(probe("nav-site", R"({"url": "mailto:a@b.c", "new_window": true})"),
            (nlohmann::json{{"decision", "External"}}));
  const std::string local(config::LOCAL_ORIGIN);
  // The bar refuses a local native address but still reports its action. It allows bar.html with a
  // null action.
  EXPECT_EQ(probe("nav-bar", R"({"url": ")" + local + R"(/native/update-now"})"),
            (nlohmann::json{{"allow", false}, {"action", "update-now"}}));
  EXPECT_EQ(probe("nav-bar", R"({"url": ")" + local + R"(/bar.html"})"),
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
  // Pointing the data home at the temporary folder makes the probe's log land there. Only the
  // tail, a space then the message and a newline, is compared, since the time before it varies.
  test::ScopedEnv xdg(test::DATA_HOME, utf8_of(dir.path()));
  probe("log", R"({"message": "hello from a script"})");
  EXPECT_TRUE(test::read_file(dir.path() / std::string(config::APP_ID) / "kesa.log").ends_with(" hello from a script\n"));
}

TEST(Probe, UpdateRules) {
  const std::string url = std::string(config::SITE_ORIGIN) + std::string(PROFILE.installer_path);
  const std::string hex(64, 'A');
  // In the release reply, the upper-case sha256 comes back in lower case, a number given as notes
  // becomes an empty string, and size is kept.
  EXPECT_EQ(probe("release", R"({"doc": {"version": "0.3.5", "url": ")" + url + R"(", "sha256": ")" + hex +
                                 R"(", "size": 5, "notes": 1}})"),
            (nlohmann::json{{"release",
                             {{"version", "0.3.5"}, {"url", url}, {"sha256", std::string(64, 'a')}, {"size", 5}, {"notes", ""}}}}));
  // A doc that is an array and not an object gives no release.
  EXPECT_EQ(probe("release", R"({"doc": [1]})"), (nlohmann::json{{"release", nullptr}}));
  // A staged record without "tried" reads as tried false. The short "ab" sha256 is still taken as
  // given.
  EXPECT_EQ(probe("staged", R"({"text": "{\"version\":\"0.3.5\",\"sha256\":\"ab\",\"size\":5}"})"),
            (nlohmann::json{{"staged", {{"version", "0.3.5"}, {"sha256", "ab"}, {"size", 5}, {"tried", false}}}}));
  EXPECT_EQ(probe("staged", R"({"text": "{"})"), (nlohmann::json{{"staged", nullptr}}));
  // "0.10.0" parses into three numbers and is reported newer. A leading "v" is refused, and
  // is_newer is then false.
  EXPECT_EQ(probe("version", R"({"text": "0.10.0"})"), (nlohmann::json{{"version", {0, 10, 0}}, {"is_newer", true}}));
  EXPECT_EQ(probe("version", R"({"text": "v1.2.3"})"), (nlohmann::json{{"version", nullptr}, {"is_newer", false}}));
}

}  // namespace
}  // namespace kesa
