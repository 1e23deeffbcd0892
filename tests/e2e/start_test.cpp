// Starting the app as a user does, and the two ways a start can end early.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e.h"
#include "main/config.h"

namespace kesa::e2e {
namespace {

// Each expected message is found after the one before it.
void expect_in_order(const std::vector<std::string>& log, const std::vector<std::string>& expected) {
  auto at = log.begin();
  for (const auto& message : expected) {
    at = std::find(at, log.end(), message);
    ASSERT_NE(at, log.end()) << "\"" << message << "\" missing, or out of order";
    ++at;
  }
}

void expect_no_white(const Screen& screen, const Rect& area, const std::string& which) {
  ASSERT_GT(screen.width, 0) << which << ": no screenshot";
  auto white = white_area(screen, area);
  EXPECT_FALSE(white) << which << ": white at " << white->first << "," << white->second;
}

TEST(Start, FromAFreshFolderOpensTheDarkWindowWithItsTitleBarAndTheSite) {
  site().reset();
  App app;
  const auto window = app.window();
  ASSERT_FALSE(window.empty());
  // As soon as the window maps, before the site can have drawn anything.
  const auto first = grab(app.folder(), "first-frame");
  const auto client = client_area(window);
  ASSERT_EQ(client.width, 1280);
  ASSERT_EQ(client.height, 800);
  expect_no_white(first, client, "first frame");

  app.wait_ready();
  const auto loaded = grab(app.folder(), "site-loaded");
  expect_no_white(loaded, client, "site loaded");

  // The two pages load side by side, so each is only after what starts its load.
  const auto log = app.log();
  expect_in_order(log, {"start 0.3.4 on linux", "setting up", "window made", "webview made: site", "window open",
                        "webview2 hooked", "loading the site", "window shown", "webview made: bar", "bar hooked",
                        "bar loaded"});
  expect_in_order(log, {"loading the site", "loaded " + origin() + "/"});

  // The strip: the mark, then the name, at the left; three buttons at the right.
  const auto brand = bright_spans(loaded, {client.x, client.y, 160, BAR});
  ASSERT_GE(brand.size(), 2u);
  EXPECT_GE(brand[0].first - client.x, 8);
  EXPECT_LE(brand[0].second - brand[0].first, 24) << "the mark";
  EXPECT_GT(brand[1].second - brand[1].first, 20) << "the name";
  EXPECT_EQ(bright_spans(loaded, {client.x + client.width - 200, client.y, 200, BAR}, 120).size(), 3u);
  EXPECT_TRUE(shell_test::near(loaded.at(client.x + 600, client.y + BAR / 2), {0x0B, 0x0C, 0x0F}));
  // Below it, the site's own header.
  EXPECT_TRUE(shell_test::near(loaded.at(client.x + 600, client.y + BAR + 8), {0x13, 0x15, 0x1B}));

  // The site view's requests say who they come from, once; the start page asked for is "/".
  const auto seen = site().requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front()["path"], "/");
  for (const auto& request : seen) {
    const std::string agent = request["headers"].value("user-agent", "");
    EXPECT_TRUE(agent.ends_with(" KesaApp/" + std::string(config::VERSION))) << agent;
    EXPECT_EQ(agent.find("KesaApp/"), agent.rfind("KesaApp/")) << agent;
    EXPECT_TRUE(agent.starts_with("Mozilla/5.0 ")) << agent;
  }
}

TEST(Start, WithoutADisplayLogsWhyAndSendsTheUserToTheDownloadPage) {
  const int before = managed_windows();
  App app("no-display", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(app.wait_exit(20s), 0);
  EXPECT_TRUE(app.wait_opened(origin() + "/download?app=failed"));
  EXPECT_EQ(app.opened().size(), 1u);
  const auto log = app.log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "start 0.3.4 on linux");
  EXPECT_TRUE(log[1].starts_with("couldn't start: ") && log[1].size() > 16) << log[1];
  EXPECT_EQ(managed_windows(), before);
}

TEST(Start, ACrashInPhaseTwoIsLoggedOnceAndEndsTheProcess) {
#ifndef KESA_TEST_HOOKS
  GTEST_SKIP() << "built without the test hooks";
#endif
  App app("crash", {{"KESA_TEST_CRASH", "phase-two"}});
  const auto code = app.wait_exit(20s);
  ASSERT_TRUE(code) << "still running";
  EXPECT_NE(*code, 0);
  const auto log = app.log();
  const auto crashes = std::count_if(log.begin(), log.end(), [](const auto& l) { return l.find("CRASH") != std::string::npos; });
  EXPECT_EQ(crashes, 1);
  EXPECT_TRUE(app.wait_log("CRASH at ", 0s));
  EXPECT_EQ(std::count(log.begin(), log.end(), "loading the site"), 0);
}

}  // namespace
}  // namespace kesa::e2e
