/*
 * Tests the main set-up: the check on the site URL and the start address, then set_up run on the
 * app's main thread through the fixture. The log has to show the lines of the first phase in
 * order, and the lines of a second phase that keeps running after set_up has returned. A window
 * that cannot be made must end set-up, with its error returned and logged.
 */
#include "main/set_up.h"

#include <gtest/gtest.h>

#include "app_fixture.h"

namespace kesa::main {
namespace {

using Lines = std::vector<std::string>;

TEST(SiteUrl, NeedsHttpsAndAHost) {
  const struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://kesa.gg/", true},       {"https://kesa.localhost:8443/", true},
      {"http://kesa.gg/", false},       {"https:///", false},
      {"https://:8443/", false},        {"kesa.gg/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_site_url(c.url), c.ok) << c.url;
  EXPECT_EQ(start_address(), std::string(config::SITE_ORIGIN) + "/");
}

class SetUp : public test::AppTest {
 protected:
  // set_up is posted to the main thread, and the lambda writes out by reference, so this relies on
  // post_and_wait not returning before the lambda has run.
  Result<void> set_up_on_main() {
    Result<void> out;
    app.post_and_wait([&] { out = set_up(ctx); });
    return out;
  }
};

TEST_F(SetUp, LogsInOrderWhilePhaseTwoRunsAlongside) {
  ASSERT_TRUE(set_up_on_main());
  // Phase two ends by posting a layout after it switched the decorations off.
  ASSERT_TRUE(eventually([&] {
    const auto calls = app.calls();
    auto off = std::ranges::find(calls, "main.set_decorations false");
    return std::find(off, calls.end(), "main.set_resize_borders true") != calls.end();
  }));
  // Lets work still queued by phase two finish before the log is read, so the count below is
  // final.
  settle();
  const auto lines = log_lines();
  // Gives a line's index in the log, or lines.size() when the line is absent, so a missing line
  // compares as later than every present one.
  const auto at = [&](const std::string& line) { return std::ranges::find(lines, line) - lines.begin(); };
  const Lines set_up_lines{"setting up", "window made", "webview made: site", "window open"};
  const Lines phase_two{"webview2 hooked", "loading the site", "window shown", "webview made: bar", "bar hooked"};
  // The exact count catches a duplicated or extra line, which the order checks alone would miss
  // because find sees only the first copy.
  ASSERT_EQ(lines.size(), set_up_lines.size() + phase_two.size()) << ::testing::PrintToString(lines);
  for (const auto* order : {&set_up_lines, &phase_two}) {
    for (std::size_t i = 1; i < order->size(); ++i) EXPECT_LT(at((*order)[i - 1]), at((*order)[i])) << (*order)[i];
  }
  // Links the two orderings: phase two hooks the site webview only after set-up made it.
  EXPECT_GT(at("webview2 hooked"), at("webview made: site"));
  EXPECT_EQ(app.fake_view("site")->url().value(), start_address());
}

TEST_F(SetUp, AWindowThatCannotBeMadeEndsIt) {
  app.failures.set("make_window");
  auto result = set_up_on_main();
  ASSERT_FALSE(result);
  // The window maker's error text comes back unchanged as the result's error, and it is logged
  // after "window failed: ".
  EXPECT_EQ(result.error(), "fake: make_window failed");
  EXPECT_EQ(log_lines(), (Lines{"setting up", "window failed: fake: make_window failed"}));
}

}  // namespace
}  // namespace kesa::main
