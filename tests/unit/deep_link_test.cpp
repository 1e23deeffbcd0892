/*
 * Tests how a kesa link is picked off the command line, which links map to a page of the site, and
 * what the running app does when one arrives. recognise_deep_link only finds the argument;
 * deep_link_target decides the page; on_deep_link and on_second_instance then act on the window
 * through the fake shell, whose recorded calls the tests compare. The last test runs set_up on
 * fresh fakes so that the link given at launch chooses the first page.
 */
#include <gtest/gtest.h>

#include "shell/shell.h"

namespace kesa::shell {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> link;
};

class RecogniseDeepLink : public ::testing::TestWithParam<Case> {};

// A link is taken only when it is the sole argument after the program name, its scheme equals kesa
// ignoring case, and it parses as an absolute URL with a valid host; a prefix such as kesax is not
// enough.
TEST_P(RecogniseDeepLink, TakesOnlyOneAbsoluteUrlOfTheScheme) {
  EXPECT_EQ(recognise_deep_link(GetParam().args, {"kesa"}), GetParam().link);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecogniseDeepLink,
    ::testing::Values(Case{"open_link", {"kesa", "kesa://open/games?x=1"}, "kesa://open/games?x=1"},
                      Case{"scheme_in_capitals", {"kesa", "KESA://open/"}, "KESA://open/"},
                      Case{"no_argument", {"kesa"}, std::nullopt},
                      Case{"two_arguments", {"kesa", "kesa://open/a", "kesa://open/b"}, std::nullopt},
                      Case{"other_scheme", {"kesa", "https://kesa.gg/"}, std::nullopt},
                      Case{"scheme_prefix_only", {"kesa", "kesax://open/"}, std::nullopt},
                      Case{"relative", {"kesa", "/open/games"}, std::nullopt},
                      Case{"plain_word", {"kesa", "kesa"}, std::nullopt},
                      Case{"invalid_host", {"kesa", "kesa://exa mple/"}, std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kesa::shell

#include "app_fixture.h"
#include "main/deep_link.h"

namespace kesa::main {
namespace {

using Lines = std::vector<std::string>;
const std::string SITE(config::SITE_ORIGIN);

TEST(DeepLinkTarget, OnlyOpenLinksToPagesOfTheSite) {
  const struct {
    const char* link;
    std::optional<std::string> target;
  } cases[] = {
      {"kesa://open/", SITE + "/"},
      {"kesa://open/games?x=1#f", SITE + "/games"},
      {"kesa://open/games/orbit", SITE + "/games/orbit"},
      {"kesa://open/app", SITE + "/app"},
      {"kesa://open/%2e%2e/x", SITE + "/x"},
      {"kesa://open/a%5Cb", SITE + "/a%5Cb"},
      {"kesa://open/app/native/update-now", std::nullopt},
      {"kesa://open/app/signin", std::nullopt},
      {"kesa://open/x/../app/signin", std::nullopt},
      {"kesa://open//other-host/", std::nullopt},
      {"kesa://open/a\\b", std::nullopt},
      {"kesa://open", std::nullopt},
      {"kesa://open?x=1", std::nullopt},
      {"kesa://signin", std::nullopt},
      {"kesa://anything/games", std::nullopt},
      {"KESA://OPEN/Games", std::nullopt},
      {"kesa:open/x", std::nullopt},
      {"kesa:/open/x", std::nullopt},
      {"https://kesa.gg/", std::nullopt},
      {"not a link", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(deep_link_target(c.link), c.target) << c.link;
}

class DeepLinks : public test::AppTest {};

TEST_F(DeepLinks, EveryLinkWakesTheSignInAndBringsTheWindowForward) {
  open_window();
  const struct {
    std::vector<std::string> links;
    std::optional<std::string> navigated;
  } cases[] = {
      {{"kesa://open/games/orbit?x=1"}, SITE + "/games/orbit"},
      {{"kesa://open/app/native/update-now"}, std::nullopt},
      {{"kesa://open//example.localhost/"}, std::nullopt},
      {{"kesa://signin"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.links.empty() ? "no link" : c.links[0]);
    // The flag and the call record are reset for each case so every row is judged on its own.
    ctx.deep_link_arrived = false;
    app.clear_calls();
    app.post_and_wait([&] { on_deep_link(ctx, c.links); });
    EXPECT_TRUE(ctx.deep_link_arrived.load());
    // Every link, even one with no target or an empty list, brings the window forward in this
    // order; a page to open adds a navigate ahead of it.
    Lines want{"main.unminimize", "main.show", "main.focus", "site.focus"};
    if (c.navigated) want.insert(want.begin(), "site.navigate " + *c.navigated);
    EXPECT_EQ(app.calls(), want);
  }
  // The navigation passes the site's policy like any other.
  EXPECT_EQ(app.fake_view("site")->url().value(), SITE + "/games/orbit");
}

TEST_F(DeepLinks, BeforeTheWindowExistsOnlyTheFlagIsSet) {
  app.post_and_wait([&] { on_deep_link(ctx, {"kesa://open/games"}); });
  EXPECT_TRUE(ctx.deep_link_arrived.load());
  // With no window yet nothing is called on the shell; only deep_link_arrived records the link.
  EXPECT_EQ(app.calls(), Lines{});
}

TEST_F(DeepLinks, ALaterCopyBringsTheWindowForwardWhateverItCarries) {
  open_window();
  app.clear_calls();
  // The second copy's arguments and working folder are ignored; it only brings the window forward.
  app.post_and_wait([&] { on_second_instance(ctx, {"kesa", "--whatever"}, "/tmp"); });
  EXPECT_EQ(app.calls(), (Lines{"main.unminimize", "main.show", "main.focus", "site.focus"}));
}

TEST_F(DeepLinks, TheLaunchLinkChoosesTheFirstPageAndLaterLinksAreHandled) {
  const struct {
    const char* launch;
    std::string first;
  } cases[] = {
      {"kesa://open/long", SITE + "/long"},
      {"kesa://open/app/native/update-now", SITE + "/"},
      {"kesa://signin", SITE + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.launch);
    // Each case needs its own fake app, clock and context, since the launch link must be set
    // before set_up runs on a fresh app.
    shell::fake::FakeApp fresh;
    TestClock fresh_clock;
    Context fresh_ctx{fresh, fresh_clock};
    fresh.set_launch_deep_link(c.launch);
    Result<void> done;
    fresh.post_and_wait([&] { done = set_up(fresh_ctx); });
    ASSERT_TRUE(done);
    // The first navigation can come after set_up returns, so the test waits for it.
    ASSERT_TRUE(fresh.wait_until([&] { return fresh.count("site.navigate") > 0; }));
    EXPECT_EQ(fresh.fake_view("site")->url().value(), c.first);
    // The launch link never counts as a link that arrived.
    EXPECT_FALSE(fresh_ctx.deep_link_arrived.load());
    fresh.deliver_deep_links({"kesa://open/games"});
    EXPECT_TRUE(fresh_ctx.deep_link_arrived.load());
    // The update check sleeps on the clock until it is told to stop.
    fresh_ctx.updates.stopped = true;
    bool idle = false;
    // As in the fixture's destructor: with the update check told to stop, each round advances the
    // clock an hour to wake its sleep, for up to 100 waits of 50 ms, before the queue is drained
    // and the locals go.
    for (int i = 0; i < 100 && !(idle = fresh_ctx.tasks.wait_idle(std::chrono::milliseconds(50))); ++i) {
      fresh_clock.advance(std::chrono::hours(1));
    }
    ASSERT_TRUE(idle);
    fresh.drain();
  }
}

}  // namespace
}  // namespace kesa::main
