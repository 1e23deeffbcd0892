// The window as a user handles it: full screen by keys, the title bar's strip and buttons.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <nlohmann/json.hpp>

#include "e2e.h"
#include "main/config.h"

namespace kesa::e2e {
namespace {

constexpr int SCREEN_WIDTH = 1600, SCREEN_HEIGHT = 1000;

std::vector<std::string> full_screen_lines(const App& app) {
  std::vector<std::string> lines;
  for (const auto& l : app.log()) {
    if (l.starts_with("full screen ")) lines.push_back(l);
  }
  return lines;
}

TEST(Window, F11AndAltEnterToggleFullScreenWithTheToastAndAHeldKeyTogglesOnce) {
  site().reset();
  App app;
  const auto window = app.ready_in_front();
  const auto normal = client_area(window);

  run("xdotool key F11");
  ASSERT_TRUE(app.wait_log("full screen on"));
  ASSERT_TRUE(until([&] { return client_area(window).width == SCREEN_WIDTH; }));
  const auto full = client_area(window);
  EXPECT_EQ(full.height, SCREEN_HEIGHT);
  // The site covers everything, its own header at the very top, the toast drawn over it.
  auto shot = screen_until(app.folder(), "full-screen", [&](const Screen& s) { return toast_shown(s, toast_area(full, true)); });
  ASSERT_TRUE(shot) << "no toast";
  EXPECT_TRUE(shell_test::near(shot->at(full.x + 200, full.y + 4), {0x13, 0x15, 0x1B})) << "the strip is still there";
  EXPECT_TRUE(bright_spans(*shot, {full.x, full.y, 20, BAR}).empty());

  // The toast goes by itself; leaving full screen brings the strip back and no toast.
  ASSERT_TRUE(screen_until(app.folder(), "toast-gone", [&](const Screen& s) { return !toast_shown(s, toast_area(full, true)); }, 10s));
  run("xdotool key F11");
  ASSERT_TRUE(app.wait_log("full screen off"));
  ASSERT_TRUE(until([&] { return client_area(window).width == normal.width; }));
  shot = screen_until(app.folder(), "left-full-screen", [&](const Screen& s) {
    return bright_spans(s, {normal.x, normal.y, 160, BAR}).size() >= 2;
  });
  ASSERT_TRUE(shot) << "the strip did not come back";
  EXPECT_FALSE(screen_until(app.folder(), "no-toast", [&](const Screen& s) { return toast_shown(s, toast_area(normal, false)); }, 1500ms));

  run("xdotool key alt+Return");
  ASSERT_TRUE(app.wait_log("full screen on", 8s, 2));
  run("xdotool key alt+Return");
  ASSERT_TRUE(app.wait_log("full screen off", 8s, 2));

  // Held down: presses that come while the key is down are repeats.
  run("xdotool keydown F11 keydown F11 keydown F11 keyup F11");
  ASSERT_TRUE(app.wait_log("full screen on", 8s, 3));
  run("xdotool key alt+Return");
  ASSERT_TRUE(app.wait_log("full screen off", 8s, 3));
  const std::vector<std::string> expected{"full screen on", "full screen off", "full screen on",
                                          "full screen off", "full screen on", "full screen off"};
  EXPECT_EQ(full_screen_lines(app), expected);
}

// The three buttons' columns, left to right, on a screenshot of the strip.
std::vector<std::pair<int, int>> buttons(const Screen& s, const Rect& client) {
  return bright_spans(s, {client.x + client.width - 200, client.y, 200, BAR}, 120);
}

// The maximise button's glyph, as text of its bright pixels' places.
std::string max_glyph(const Screen& s, const Rect& client) {
  const auto b = buttons(s, client);
  if (b.size() != 3) return "";
  std::string glyph;
  for (int y = client.y + 8; y < client.y + BAR - 8; ++y) {
    for (int x = b[1].first - 2; x <= b[1].second + 2; ++x) {
      const auto p = s.at(x, y);
      glyph += p[0] > 120 ? '#' : '.';
    }
    glyph += '\n';
  }
  return glyph;
}

TEST(Window, TheTitleBarMaximisesRestoresMinimisesDimsAndCloses) {
  site().reset();
  App app;
  const auto window = app.ready_in_front();
  const auto normal = client_area(window);
  auto before = screen_until(app.folder(), "normal", [&](const Screen& s) { return buttons(s, normal).size() == 3; });
  ASSERT_TRUE(before);
  const auto max_icon = max_glyph(*before, normal);

  // A double click on the empty strip maximises, the button turns into restore; again restores.
  click(normal, normal.width / 2, BAR / 2, 2);
  ASSERT_TRUE(app.wait_log("window maximized"));
  ASSERT_TRUE(until([&] { return wm_state(window).find("MAXIMIZED_VERT") != std::string::npos; }));
  ASSERT_TRUE(until([&] { return client_area(window).width == SCREEN_WIDTH; }));
  const auto max = client_area(window);
  auto shot = screen_until(app.folder(), "maximized", [&](const Screen& s) {
    const auto glyph = max_glyph(s, max);
    return !glyph.empty() && glyph != max_icon;
  });
  ASSERT_TRUE(shot) << "the maximise button still shows maximise, or the strip is not as wide as the window";
  // The site fills the maximised window too: its header reaches the right edge.
  EXPECT_TRUE(shell_test::near(shot->at(max.x + max.width - 8, max.y + BAR + 8), {0x13, 0x15, 0x1B}));

  click(max, max.width / 2, BAR / 2, 2);
  ASSERT_TRUE(app.wait_log("window restored"));
  ASSERT_TRUE(until([&] { return client_area(window).width == normal.width; }));
  // The window manager may put it back elsewhere.
  const auto restored = client_area(window);
  EXPECT_TRUE(screen_until(app.folder(), "restored", [&](const Screen& s) { return max_glyph(s, restored) == max_icon; }));

  // Another window takes the focus: the name dims; back, it is bright again.
  const auto brand = Rect{restored.x, restored.y, 160, BAR};
  const int lit = bright_pixels(*before, {normal.x, normal.y, 160, BAR});
  shell_test::Child other({.argv = {"/usr/bin/xmessage", "-geometry", "200x80+1380+900", "other"}});
  const auto other_window = shown_window_of_class("Xmessage");
  ASSERT_FALSE(other_window.empty());
  run("xdotool windowactivate --sync " + other_window);
  EXPECT_TRUE(screen_until(app.folder(), "inactive", [&](const Screen& s) { return bright_pixels(s, brand) < lit / 4; }));
  run("xdotool windowactivate --sync " + window);
  EXPECT_TRUE(screen_until(app.folder(), "active", [&](const Screen& s) { return bright_pixels(s, brand) > lit * 3 / 4; }));
  other.terminate();

  // Minimise hides the window; the window manager brings it back.
  const auto controls = buttons(*before, normal);
  ASSERT_EQ(controls.size(), 3u);
  auto middle = [&](const std::pair<int, int>& span) { return (span.first + span.second) / 2 - normal.x; };
  click(restored, middle(controls[0]), BAR / 2);
  ASSERT_TRUE(until([&] { return wm_state(window).find("_NET_WM_STATE_HIDDEN") != std::string::npos; }));
  run("xdotool windowactivate --sync " + window);
  ASSERT_TRUE(until([&] { return wm_state(window).find("_NET_WM_STATE_HIDDEN") == std::string::npos; }));

  // Close ends the app with 0 and keeps the window's size for the next start.
  click(restored, middle(controls[2]), BAR / 2);
  EXPECT_EQ(app.wait_exit(15s), 0);
  std::ifstream in(app.window_state_file());
  const auto state = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(state.is_object()) << app.window_state_file();
  EXPECT_EQ(state.value("width", 0), normal.width);
  EXPECT_EQ(state.value("height", 0), normal.height);
  EXPECT_EQ(state.value("maximized", true), false);
}

// Task switchers match the window to the desktop entry named after the app id by its class,
// and show the icons it carries: Kesa's, at every size of the icon group.
TEST(Window, CarriesTheAppIdAsItsClassAndKesasIconsAtEverySize) {
  site().reset();
  App app("identity");
  const auto window = app.window();
  ASSERT_FALSE(window.empty());
  const std::string id(config::APP_ID);
  EXPECT_EQ(run("xprop -id " + window + " WM_CLASS"), "WM_CLASS(STRING) = \"" + id + "\", \"" + id + "\"");
  const auto sizes = run("xprop -id " + window + " _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | paste -sd ' '");
  // The 256 px icon does not fit in one X request beside the others; GDK leaves it out.
  EXPECT_EQ(sizes, "Icon (16 x 16) Icon (24 x 24) Icon (32 x 32) Icon (48 x 48) Icon (64 x 64) Icon (128 x 128)");
}

// A logout, kill or Ctrl+C: the app ends as if its window were closed, keeping its size.
TEST(Window, StopSignalsEndTheAppAsClosingDoesAndKeepTheWindowsSize) {
  const struct {
    int signal;
    int width, height;
  } cases[] = {{SIGTERM, 1100, 700}, {SIGINT, 1000, 650}, {SIGHUP, 900, 600}};
  site().reset();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    App app("signal-" + std::to_string(c.signal));
    const auto window = app.ready_in_front();
    // The X window's size holds GTK's frame around the client area.
    run("xdotool windowsize --sync " + window + " " + std::to_string(c.width + 10) + " " +
        std::to_string(c.height + 10));
    ASSERT_TRUE(until([&] { return client_area(window).width == c.width; }));
    ::kill(app.pid(), c.signal);
    EXPECT_EQ(app.wait_exit(15s), 0);
    std::ifstream in(app.window_state_file());
    const auto state = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(state.is_object()) << app.window_state_file();
    EXPECT_EQ(state.value("width", 0), c.width);
    EXPECT_EQ(state.value("height", 0), c.height);
  }
}

}  // namespace
}  // namespace kesa::e2e
