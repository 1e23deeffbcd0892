/*
 * Checks the window frame. bar_px turns a display scale into the top strip's pixel height, and
 * fit_size and min_size bound the window by the screen. The Layout fixture drives a fake window
 * through resize, scale, maximise, full-screen and focus events. It checks where the bar and site
 * views land and what is logged or pushed into the bar. Every event goes through fire, which
 * settles the app before any check, and FirstLayout runs layout on a fresh context to see what the
 * first pass logs.
 */
#include "frame/frame.h"
#include "frame/fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app_fixture.h"
#include "ui/ui.h"

namespace kesa::frame {
namespace {

using shell::Rect;
using shell::Size;
using shell::WindowEvent;
using Kind = shell::WindowEvent::Kind;
using namespace std::chrono_literals;

TEST(BarPx, ScalesTheStripAndFallsBackTo36) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const struct {
    double scale;
    std::uint32_t px;
  } cases[] = {
      {1, 36},   {1.25, 45}, {1.5, 54},   {1.75, 63},  {2, 72},
      {0.125, 5},  // 4.5 rounds away from zero
      {0, 36},   {-1.5, 36}, {inf, 36},   {-inf, 36},  {std::nan(""), 36},
      {1e300, std::numeric_limits<std::uint32_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(bar_px(c.scale), c.px) << c.scale;
}

TEST(Fit, TheWindowNeverOutgrowsTheScreen) {
  using L = shell::LogicalSize;
  const L wanted{1280, 800}, minimum{800, 540};
  const struct {
    L work_area, size;
  } cases[] = {
      {{1920, 1048}, {1280, 800}},  // a large screen: the size asked for
      {{1280, 800}, {1280, 800}},
      {{1024, 740}, {1024, 740}},   // a small one: its work area
      {{800, 500}, {800, 500}},     // smaller than the minimum: the screen wins
      {{533, 1000}, {533, 800}},
      {{0, 0}, {1280, 800}},        // not measured yet
  };
  // Each axis is clamped on its own: a 533x1000 work area gives 533 wide but the wanted 800 high,
  // and a 0x0 area is taken as unmeasured and changes nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(fit_size(wanted, minimum, c.work_area), c.size) << c.work_area.width << "x" << c.work_area.height;
  }
  // A saved size below the minimum grows to it, as far as the screen allows.
  EXPECT_EQ(fit_size({300, 200}, minimum, {1920, 1048}), (L{800, 540}));
  // On an 800x500 screen the grown size is clipped back to the screen, below the minimum.
  EXPECT_EQ(fit_size({300, 200}, minimum, {800, 500}), (L{800, 500}));
}

TEST(Fit, TheMinimumHoldsOnlyForAFloatingWindowAndWithinTheMonitor) {
  using L = shell::LogicalSize;
  const L written{800, 540};
  EXPECT_EQ(min_size(written, {1920, 1080}, Hold::Floating), written);
  // A monitor smaller than the written minimum lowers it to the monitor; a 0x0 monitor leaves it
  // as written.
  EXPECT_EQ(min_size(written, {800, 500}, Hold::Floating), (L{800, 500}));
  EXPECT_EQ(min_size(written, {0, 0}, Hold::Floating), written);
  // In every held state no minimum applies, expressed as 0x0.
  for (const auto hold : {Hold::FullScreen, Hold::Maximized, Hold::Tiled}) {
    EXPECT_EQ(min_size(written, {1920, 1080}, hold), (L{0, 0}));
  }
}

class Layout : public test::AppTest {
 protected:
  // Opens the main window and takes the fake views the app made for it, labelled site and bar.
  void SetUp() override {
    window = open_window();
    fake = app.fake_window("main");
    site = app.fake_view("site");
    bar = app.fake_view("bar");
  }

  // Settling after each event makes the layout's queued work finish before the test looks.
  void fire(WindowEvent event) {
    fake->fire_event(event);
    settle();
  }
  void resize(Size size) {
    // set_size only changes what the fake reports; the Resized event is what makes the layout read
    // it.
    fake->set_size(size);
    fire({Kind::Resized});
  }
  std::string bar_state(ui::BarState state) { return ui::bar_script(state); }

  std::shared_ptr<shell::Window> window;
  std::shared_ptr<shell::fake::FakeWindow> fake;
  std::shared_ptr<shell::fake::FakeView> site, bar;
};

TEST_F(Layout, TheStripSitsOverTheSite) {
  // At scale 1 the strip is 36 px over a 1280x800 client, leaving the site 800 - 36 = 764; at 1.5
  // it is 54 and the site gets 746.
  EXPECT_EQ(bar->rect(), (Rect{0, 0, 1280, 36}));
  EXPECT_EQ(site->rect(), (Rect{0, 36, 1280, 764}));
  fake->set_scale(1.5);
  fire({Kind::ScaleFactorChanged});
  EXPECT_EQ(bar->rect(), (Rect{0, 0, 1280, 54}));
  EXPECT_EQ(site->rect(), (Rect{0, 54, 1280, 746}));
}

TEST_F(Layout, AClientLowerThanTheStripGivesTheSiteNoHeight) {
  // A 30 px client is lower than the strip, so the strip shrinks to 30 and the site gets height 0
  // rather than a negative one.
  resize({1000, 30});
  EXPECT_EQ(bar->rect(), (Rect{0, 0, 1000, 30}));
  EXPECT_EQ(site->rect(), (Rect{0, 30, 1000, 0}));
}

TEST_F(Layout, APlainResizeMovesTheViewsAndSaysNothing) {
  // Log lines and bar pushes are counted first, to show that a size change alone adds neither.
  const auto lines = log_lines();
  const auto pushed = scripts("bar").size();
  resize({1000, 700});
  EXPECT_EQ(site->rect(), (Rect{0, 36, 1000, 664}));
  EXPECT_EQ(log_lines(), lines);
  EXPECT_EQ(scripts("bar").size(), pushed);
}

TEST_F(Layout, AMinimisedWindowChangesNothing) {
  const auto lines = log_lines();
  app.clear_calls();
  fake->set_maximized(true);  // would be logged and pushed if the layout went on
  // A 0x0 size counts as minimised: no bounds or border call, no log line, and the site keeps its
  // earlier rectangle even though maximised was set.
  resize({0, 0});
  EXPECT_EQ(app.count("site.set_bounds"), 0u);
  EXPECT_EQ(app.count("bar.set_bounds"), 0u);
  EXPECT_EQ(app.count("main.set_resize_borders"), 0u);
  EXPECT_EQ(log_lines(), lines);
  EXPECT_EQ(site->rect(), (Rect{0, 36, 1280, 764}));
}

TEST_F(Layout, MaximisingTellsTheBarAndDropsTheResizeBorders) {
  fake->set_maximized(true);
  fire({Kind::Resized});
  EXPECT_EQ(log_lines().back(), "window maximized");
  EXPECT_EQ(last_script("bar"), bar_state({.max = true}));
  EXPECT_FALSE(fake->resize_borders());
  fake->set_maximized(false);
  fire({Kind::Resized});
  EXPECT_EQ(log_lines().back(), "window restored");
  EXPECT_EQ(last_script("bar"), bar_state({}));
  EXPECT_TRUE(fake->resize_borders());
}

TEST_F(Layout, FullScreenHidesTheStripAndOnlyEnteringShowsTheWindowsOwnNotice) {
  // Toggles through the window code, then checks every effect together: log line, bar visibility,
  // the site taking the whole 1280x800 client, and no resize borders in full screen.
  const auto toggle_into = [&](bool full) {
    win::toggle_full_screen(ctx, window);
    settle();
    EXPECT_EQ(log_lines().back(), full ? "full screen on" : "full screen off");
    EXPECT_EQ(bar->visible(), !full);
    EXPECT_EQ(site->rect(), full ? (Rect{0, 0, 1280, 800}) : (Rect{0, 36, 1280, 764}));
    EXPECT_EQ(fake->resize_borders(), !full);
  };
  // Drawn by the window, not pushed into the page, which could cover it.
  const auto site_pushes = scripts("site").size();
  toggle_into(true);
  EXPECT_EQ(fake->notice(), std::pair(std::string("Press F11 to leave full screen."),
                                      std::chrono::milliseconds(ui::TOAST_TIME)));
  EXPECT_EQ(scripts("site").size(), site_pushes);

  toggle_into(false);
  // Leaving full screen shows no notice, so the count stays at the one from entering.
  EXPECT_EQ(app.count("main.show_notice"), 1u);

  // A window without notices of its own shows it as the toast.
  fake->failures.set("show_notice");
  toggle_into(true);
  // With show_notice failing, the same text reaches the site as a toast through the site push.
  EXPECT_EQ(last_script("site"), site_push({.toast = "Press F11 to leave full screen."}));
}

TEST_F(Layout, FocusChangesReachTheBarOnce) {
  const auto pushed = scripts("bar").size();
  fire({Kind::Focused, false});
  fire({Kind::Focused, false});
  // A repeated focus state is pushed only once, so two identical events add one script.
  ASSERT_EQ(scripts("bar").size(), pushed + 1);
  EXPECT_EQ(last_script("bar"), bar_state({.inactive = true}));
  fire({Kind::Focused, true});
  fire({Kind::Focused, true});
  ASSERT_EQ(scripts("bar").size(), pushed + 2);
  EXPECT_EQ(last_script("bar"), bar_state({}));
}

// The window-state facility may put the window back maximised, or the first layout may see
// full screen: the first layout says so.
class FirstLayout : public test::AppTest {};

TEST_F(FirstLayout, LogsTheStateTheWindowCameBackIn) {
  const struct {
    bool max, full;
    std::vector<std::string> lines;
  } cases[] = {
      {false, false, {}},
      {true, false, {"window maximized"}},
      {false, true, {"full screen on"}},
      {true, true, {"full screen on", "window maximized"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh context per case keeps an earlier case's state from hiding the first-layout lines;
    // each window gets its own label w0, w1 and so on.
    main::Context fresh(app, clock);
    auto window = app.make_window({.label = "w" + std::to_string(n++), .inner_size = {800, 600}}).value();
    auto fake = app.fake_window(window->label());
    fake->set_maximized(c.max);
    fake->set_full(c.full);
    const auto before = log_lines().size();
    // Only lines after the count taken before are compared; when both states hold, full screen is
    // logged before maximised.
    app.post_and_wait([&] { layout(fresh, *window); });
    auto lines = log_lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(lines, c.lines) << c.max << c.full;
    EXPECT_EQ(fresh.bar.get().value.max, c.max);
    // Settles before the next case so this window's queued work is done.
    settle();
  }
}

}  // namespace
}  // namespace kesa::frame
