/*
 * Tests decide_recovery, the rule for what happens when a view's web process ends, then the
 * address helpers, then the same rules through the fake app's views. decide_recovery takes the
 * view role, how the process ended, a history of recent reloads and the current time. It returns
 * the step and a new history that the caller passes to the next call. In these rows a view is
 * reloaded until three reloads lie within a minute. After that, the site shows the stopped page
 * and the bar falls back to the strip. The given-up state then stays until recovery_asked.
 */
#include "win/recovery.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "base/form.h"
#include "win/views.h"

namespace kesa::win {
namespace {

using shell::ProcessEnd;
using namespace std::chrono_literals;

// One hour after the clock's epoch, so offsets of up to 600 s before it still give valid time
// points.
const Clock::TimePoint T0{std::chrono::hours(1)};

// Reloads at these offsets before now.
RecoveryHistory reloaded(std::initializer_list<std::chrono::seconds> ago, bool given_up = false) {
  RecoveryHistory h;
  for (auto a : ago) h.reloads.push_back(T0 - a);
  h.given_up = given_up;
  return h;
}

struct Case {
  const char* name;
  ViewRole view;
  ProcessEnd why;
  RecoveryHistory history;
  Recovery expected;
  std::size_t reloads_after;  // kept in the history
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Decision : public ::testing::TestWithParam<Case> {};

TEST_P(Decision, Table) {
  const auto& c = GetParam();
  const auto step = decide_recovery(c.view, c.why, c.history, T0);
  EXPECT_EQ(step.what, c.expected);
  // reloads_after counts the reload times in the returned history. Reloads older than the minute
  // are dropped, and a new reload is added.
  EXPECT_EQ(step.history.reloads.size(), c.reloads_after);
  // given_up must be set exactly when the step is ShowStopped or StandInStrip.
  EXPECT_EQ(step.history.given_up, c.expected == Recovery::ShowStopped || c.expected == Recovery::StandInStrip);
}

// Worked rows: with reloads 50 s and 10 s ago, a third reload is allowed and the history holds 3.
// With reloads 50, 20 and 1 s ago the limit is reached, so the site stops and the history stays at
// 3. Reloads 600, 300 and 120 s ago all fall out, so the new reload stands alone at 1. A reload
// exactly 60 s ago is out of the minute, while one 59 s ago is in.
INSTANTIATE_TEST_SUITE_P(
    Recovery, Decision,
    ::testing::Values(
        Case{"SiteCrashFirst", ViewRole::Site, ProcessEnd::Crashed, {}, Recovery::Reload, 1},
        Case{"SiteMemoryFirst", ViewRole::Site, ProcessEnd::MemoryLimit, {}, Recovery::Reload, 1},
        Case{"BarCrashFirst", ViewRole::Bar, ProcessEnd::Crashed, {}, Recovery::Reload, 1},
        Case{"SiteThirdInAMinute", ViewRole::Site, ProcessEnd::Crashed, reloaded({50s, 10s}), Recovery::Reload, 3},
        Case{"SiteFourthInAMinute", ViewRole::Site, ProcessEnd::Crashed, reloaded({50s, 20s, 1s}),
             Recovery::ShowStopped, 3},
        Case{"SiteFourthMemory", ViewRole::Site, ProcessEnd::MemoryLimit, reloaded({3s, 2s, 1s}),
             Recovery::ShowStopped, 3},
        Case{"BarFourthInAMinute", ViewRole::Bar, ProcessEnd::Crashed, reloaded({30s, 20s, 10s}),
             Recovery::StandInStrip, 3},
        // The window's edge: a reload exactly a minute ago no longer counts, one a moment later does.
        Case{"OldestJustOutOfTheMinute", ViewRole::Site, ProcessEnd::Crashed, reloaded({60s, 20s, 10s}),
             Recovery::Reload, 3},
        Case{"OldestJustInsideTheMinute", ViewRole::Site, ProcessEnd::Crashed, reloaded({59s, 20s, 10s}),
             Recovery::ShowStopped, 3},
        Case{"LongAgoForgotten", ViewRole::Site, ProcessEnd::Crashed, reloaded({600s, 300s, 120s}),
             Recovery::Reload, 1},
        // Given up, nothing reloads by itself, however long ago the last reload was.
        Case{"SiteGivenUpStaysStopped", ViewRole::Site, ProcessEnd::Crashed, reloaded({}, true),
             Recovery::ShowStopped, 0},
        Case{"BarGivenUpKeepsTheStrip", ViewRole::Bar, ProcessEnd::MemoryLimit, reloaded({}, true),
             Recovery::StandInStrip, 0},
        // Ended by the app itself: it already knows where the view goes; nothing is counted.
        Case{"SiteEndedByApp", ViewRole::Site, ProcessEnd::EndedByApp, reloaded({10s, 5s}), Recovery::Nothing, 2},
        Case{"BarEndedByApp", ViewRole::Bar, ProcessEnd::EndedByApp, {}, Recovery::Nothing, 0},
        // Still running: the user decides, and nothing is counted.
        Case{"SiteUnresponsive", ViewRole::Site, ProcessEnd::Unresponsive, reloaded({50s, 20s, 1s}),
             Recovery::ShowNotResponding, 3},
        // The title bar's own page is loaded again, within the same limit.
        Case{"BarUnresponsive", ViewRole::Bar, ProcessEnd::Unresponsive, reloaded({20s}), Recovery::Reload, 2},
        Case{"BarUnresponsivePastTheLimit", ViewRole::Bar, ProcessEnd::Unresponsive, reloaded({3s, 2s, 1s}),
             Recovery::StandInStrip, 3}),
    [](const auto& row) { return std::string(row.param.name); });

// After the stop, recovery_asked starts the count over: RELOADS_PER_WINDOW more reloads are
// allowed even though the old ones at T0−3 s to T0−1 s are still within the minute. The next crash
// at T0+5 s then stops again, since all new reloads lie inside the minute.
TEST(Recovery, ReloadAfterStoppedStartsTheCountOver) {
  auto step = decide_recovery(ViewRole::Site, ProcessEnd::Crashed, reloaded({3s, 2s, 1s}), T0);
  ASSERT_EQ(step.what, Recovery::ShowStopped);
  auto history = recovery_asked(step.history);
  for (int i = 0; i < RELOADS_PER_WINDOW; ++i) {
    step = decide_recovery(ViewRole::Site, ProcessEnd::Crashed, history, T0 + std::chrono::seconds(i));
    EXPECT_EQ(step.what, Recovery::Reload) << i;
    history = step.history;
  }
  EXPECT_EQ(decide_recovery(ViewRole::Site, ProcessEnd::Crashed, history, T0 + 5s).what, Recovery::ShowStopped);
}

// Site pages are reloaded with their query and fragment. Site /app/ pages, the local index,
// foreign addresses and an empty address go to the site's root. The local offline page is kept as
// shown.
TEST(Recovery, ReloadAddresses) {
  const std::string site(config::SITE_ORIGIN);
  const std::string local(config::LOCAL_ORIGIN);
  const struct {
    std::string shown, expected;
  } cases[] = {
      {site + "/games/orbit?level=2#top", site + "/games/orbit?level=2#top"},
      {site + "/app/signin", site + "/"},
      {site + "/app/native/update-now", site + "/"},
      {local + "/index.html", site + "/"},
      {local + "/offline.html?to=x", local + "/offline.html?to=x"},
      {"https://evil.example/games", site + "/"},
      {"", site + "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(reload_address(c.shown), c.expected) << c.shown;
}

// The stopped address is the local stopped.html with a reason code, MemoryLimit giving "memory",
// and the form-encoded site page in "to".
TEST(Recovery, StoppedAddressCarriesTheSitePageAndAReasonCode) {
  const std::string site(config::SITE_ORIGIN);
  const std::string stopped = std::string(config::LOCAL_ORIGIN) + "/stopped.html?reason=memory&to=" +
                              form::encode(site + "/games/orbit");
  EXPECT_EQ(stopped_address(site + "/games/orbit", ProcessEnd::MemoryLimit), stopped);
  // Its own process ending shows it again as it was.
  EXPECT_EQ(stopped_address(stopped, ProcessEnd::Crashed), stopped);
}

// ---- Through the views ----

class ViewRecovery : public test::AppTest {};

TEST_F(ViewRecovery, TheSiteReloadsWhatItShowedThenStopsAndAReloadByTheUserCountsAfresh) {
  open_window();
  const std::string orbit = std::string(config::SITE_ORIGIN) + "/games/orbit";
  auto site = app.fake_view("site");
  // Each kill clears the call record, delivers the crash on the app's thread through
  // post_and_wait, then lets follow-up work settle, so the counts below see only this crash.
  const auto kill = [&] {
    app.clear_calls();
    app.post_and_wait([&] { site->spec().on_process_ended(ProcessEnd::Crashed, orbit); });
    settle();
  };
  for (int i = 0; i < RELOADS_PER_WINDOW; ++i) {
    kill();
    EXPECT_EQ(app.count("site.navigate " + orbit), 1u) << i;
  }
  kill();
  // One crash past the limit goes to the stopped page, built the same way stopped_address builds
  // it.
  EXPECT_EQ(app.count("site.navigate " + stopped_address(orbit, ProcessEnd::Crashed)), 1u);
  EXPECT_EQ(std::ranges::count(log_lines(), "site web process crashed: loading its page again"), 3);
  EXPECT_TRUE(logged("site web process crashed: showing the stopped page"));

  // The user's Reload on the stopped page shows the site again.
  site->fire_page_load(shell::PageLoad::Started, orbit);
  kill();
  EXPECT_EQ(app.count("site.navigate " + orbit), 1u);
}

TEST_F(ViewRecovery, ASiteThatStopsAnsweringGetsTheCardAndNoReload) {
  open_window();
  const std::string orbit = std::string(config::SITE_ORIGIN) + "/games/orbit";
  auto site = app.fake_view("site");
  app.clear_calls();
  app.post_and_wait([&] { site->spec().on_process_ended(ProcessEnd::Unresponsive, orbit); });
  settle();
  // Not responding shows the card and navigates nowhere, since the process may still recover.
  EXPECT_EQ(app.count("site.show_not_responding"), 1u);
  EXPECT_EQ(app.count("site.navigate"), 0u);
  EXPECT_TRUE(logged("site web process is not responding: asking the user"));
}

TEST_F(ViewRecovery, TheBarReloadsItsPageThenGivesWayToTheStrip) {
  open_window();
  auto bar = app.fake_view("bar");
  const std::string page = std::string(config::LOCAL_ORIGIN) + "/bar.html";
  for (int i = 0; i < RELOADS_PER_WINDOW; ++i) {
    app.clear_calls();
    app.post_and_wait([&] { bar->spec().on_process_ended(ProcessEnd::MemoryLimit, page); });
    settle();
    EXPECT_EQ(app.count("bar.navigate " + page), 1u);
    EXPECT_EQ(app.count("main.fall_back_to_strip"), 0u);
  }
  // A crash after the memory-limit reloads counts toward the same limit, so the bar now gives way
  // to the strip.
  app.post_and_wait([&] { bar->spec().on_process_ended(ProcessEnd::Crashed, page); });
  settle();
  EXPECT_EQ(app.count("main.fall_back_to_strip"), 1u);
  EXPECT_TRUE(logged("bar web process crashed: the native strip stands in"));
}

}  // namespace
}  // namespace kesa::win
