// The window on a Wayland desktop (sway, headless, an 800×500 logical output at scale 2) and
// on a small X11 screen: sizes that fit, full screen and tiles that take what the compositor
// gives, and a state file that means what it says.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

#include "e2e.h"
#include "main/config.h"

namespace kesa::e2e {
namespace {

// The app's window as sway sees it: the container's place and the size the app gave its
// surface (which sway crops, not scales, when it is larger).
struct SwayWindow {
  bool found = false;
  bool floating = false;
  bool urgent = false;
  bool focused = false;
  bool inhibit_idle = false;
  Rect rect, geometry;
};

Rect rect_of(const nlohmann::json& r) {
  return {r.value("x", 0), r.value("y", 0), r.value("width", 0), r.value("height", 0)};
}

bool find(const nlohmann::json& node, const std::string& app_id, bool floating, SwayWindow& out) {
  if (node.value("app_id", nlohmann::json()).is_string() && node["app_id"] == app_id) {
    out = {.found = true, .floating = floating, .urgent = node.value("urgent", false),
           .focused = node.value("focused", false), .inhibit_idle = node.value("inhibit_idle", false),
           .rect = rect_of(node["rect"]),
           .geometry = rect_of(node["geometry"])};
    return true;
  }
  for (const char* key : {"nodes", "floating_nodes"}) {
    if (!node.contains(key)) continue;
    for (const auto& child : node[key]) {
      if (find(child, app_id, floating || std::string(key) == "floating_nodes", out)) return true;
    }
  }
  return false;
}

SwayWindow sway_window(const std::string& app_id = std::string(config::APP_ID)) {
  SwayWindow window;
  auto tree = nlohmann::json::parse(run("swaymsg -r -t get_tree"), nullptr, false);
  if (!tree.is_discarded()) find(tree, app_id, false, window);
  return window;
}

void sway(const std::string& command) { run("swaymsg '" + command + "' >/dev/null"); }

// sway's criteria for the app's window.
const std::string KESA_WINDOW = "[app_id=\"" + std::string(config::APP_ID) + "\"]";

// Another program's small window beside the app's.
std::unique_ptr<shell_test::Child> other_program(const App& app, const std::string& name = "other") {
  return std::make_unique<shell_test::Child>(shell_test::Child::Options{
      .argv = {KESA_DRAG_SOURCE_PATH, "/dev/null", "0", "0"}, .log = app.folder() / (name + ".log")});
}

// The window's surface once it has settled on `done`, or the last one seen after the bound.
template <typename F>
SwayWindow window_until(F done, std::chrono::milliseconds bound = 10s) {
  SwayWindow last;
  until([&] { return done(last = sway_window()); }, bound);
  return last;
}

nlohmann::json state_file(const App& app) {
  std::ifstream in(app.window_state_file());
  return nlohmann::json::parse(in, nullptr, false);
}

constexpr int OUTPUT_W = 800, OUTPUT_H = 500;  // logical

// The desktop's screensaver and notification services, played on the test's session bus by a
// small program that writes each call it gets as a line of JSON.
class ScreenSaver {
 public:
  // `options`: those of tests/support/desktop-services.py.
  explicit ScreenSaver(const std::vector<std::string>& options = {})
      : folder_(shell_test::fresh_folder("desktop-services")), child_(options_of(folder_, options)) {}
  bool ready() const { return until([&] { return !calls().empty(); }); }
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(folder_ / "calls.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line, nullptr, false));
    return out;
  }
  // Inhibitions given and not yet taken back.
  std::size_t held() const {
    std::set<std::uint32_t> cookies;
    for (const auto& c : calls()) {
      if (c.value("call", "") == "Inhibit") cookies.insert(c["cookie"].get<std::uint32_t>());
      if (c.value("call", "") == "UnInhibit") cookies.erase(c["cookie"].get<std::uint32_t>());
    }
    return cookies.size();
  }
  bool holds(std::size_t n) const { return until([&] { return held() == n; }); }
  // The notifications shown so far.
  std::vector<nlohmann::json> notified() const {
    std::vector<nlohmann::json> out;
    for (auto& c : calls()) {
      if (c.value("call", "") == "Notify") out.push_back(std::move(c));
    }
    return out;
  }
  // A click on the notification, as the desktop reports it: its activation token, then the
  // default action.
  void click(std::uint32_t id, const std::string& token) const {
    run("gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications"
        " --method kesa.e2e.Notifications.Click " + std::to_string(id) + " '" + token + "' >/dev/null");
  }

 private:
  static shell_test::Child::Options options_of(const std::filesystem::path& folder, const std::vector<std::string>& options) {
    std::vector<std::string> argv{"/usr/bin/python3", std::string(KESA_SOURCE_DIR) + "/tests/support/desktop-services.py",
                                  (folder / "calls.jsonl").string()};
    argv.insert(argv.end(), options.begin(), options.end());
    return {.argv = std::move(argv), .log = folder / "service.log"};
  }
  std::filesystem::path folder_;
  shell_test::Child child_;
};

TEST(Wayland, TheFirstWindowFitsAndFullScreenIsTheOutputAndGivesTheSizeBack) {
  site().reset();
  sway("output HEADLESS-1 scale 2");
  sway("for_window " + KESA_WINDOW + " floating enable");
  App app("fit");
  ASSERT_TRUE(app.wait_log("bar loaded"));
  auto before = window_until([](const SwayWindow& w) { return w.found && w.geometry.width > 0; });
  ASSERT_TRUE(before.found && before.floating);
  EXPECT_LE(before.geometry.width, OUTPUT_W);
  EXPECT_LE(before.geometry.height, OUTPUT_H);
  nlohmann::json saved;
  ASSERT_TRUE(until([&] { return (saved = state_file(app)).is_object(); })) << "no window state kept";

  // As a desktop's own full-screen key asks for it, then twice as Kesa's F11 does: the window
  // neither grows (GTK adds its shadow a frame after the compositor's size) nor is saved grown.
  for (std::size_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    const auto toggle = [&](const char* on) { round == 1 ? sway(KESA_WINDOW + " fullscreen " + on) : (void)run("wtype -k F11"); };
    toggle("enable");
    ASSERT_TRUE(app.wait_log("full screen on", 20s, round));
    auto full = window_until([](const SwayWindow& w) { return w.geometry.width == OUTPUT_W && w.geometry.height == OUTPUT_H; });
    EXPECT_EQ(full.geometry.width, OUTPUT_W);
    EXPECT_EQ(full.geometry.height, OUTPUT_H);

    toggle("disable");
    ASSERT_TRUE(app.wait_log("full screen off", 20s, round));
    auto after = window_until([&](const SwayWindow& w) {
      return w.geometry.width == before.geometry.width && w.geometry.height == before.geometry.height &&
             w.rect.width == before.rect.width && w.rect.height == before.rect.height;
    });
    EXPECT_EQ(after.geometry.width, before.geometry.width);
    EXPECT_EQ(after.geometry.height, before.geometry.height);
    EXPECT_EQ(after.rect.width, before.rect.width);
    EXPECT_EQ(after.rect.height, before.rect.height);
    // Settled: a grown size would have come within a frame and been saved half a second later.
    EXPECT_FALSE(until([&] { return state_file(app) != saved; }, 2s)) << state_file(app).dump();
  }
}

TEST(Wayland, ATileTakesTheColumnAndIsSavedAsTheLastFloatingSize) {
  site().reset();
  sway("for_window " + KESA_WINDOW + " floating enable");
  // A floating size of the user's on a large output (on the small one the minimum is the
  // whole output).
  sway("output HEADLESS-1 scale 1");
  App app("tile");
  ASSERT_TRUE(app.wait_log("bar loaded"));
  ASSERT_TRUE(window_until([](const SwayWindow& w) { return w.found && w.geometry.width > 0; }).found);
  sway(KESA_WINDOW + " resize set 900 600");
  ASSERT_TRUE(until([&] {
    const auto state = state_file(app);
    return state.is_object() && state.value("width", 0) == 900 && state.value("height", 0) == 600;
  })) << "the floating size was not kept";

  // Tiled beside another window: sway tells GTK 3 its tiles are maximised.
  sway(KESA_WINDOW + " floating disable");
  const auto other = other_program(app);
  ASSERT_TRUE(until([] { return sway_window("kesa-e2e-drag-source").found; }));
  auto tiled = window_until([](const SwayWindow& w) { return w.found && !w.floating && w.rect.width < 1600; });
  EXPECT_FALSE(tiled.floating);
  // A third of the output, narrower than the floating minimum: the window fits its column, so
  // its buttons at the right end of the title bar stay in sight.

  sway(KESA_WINDOW + " kill");
  ASSERT_EQ(app.wait_exit(), 0);
  const auto state = state_file(app);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state.value("width", 0), 900);
  EXPECT_EQ(state.value("height", 0), 600);
  EXPECT_EQ(state.value("maximized", true), false);
  EXPECT_FALSE(state.contains("x") || state.contains("y")) << state.dump();

  App again(App::Options{.name = "tile-again", .folder = app.folder()});
  ASSERT_TRUE(again.wait_log("bar loaded"));
  auto restored = window_until([](const SwayWindow& w) { return w.floating && w.geometry.width == 900; });
  EXPECT_TRUE(restored.floating);
  EXPECT_EQ(restored.geometry.width, 900);
  EXPECT_EQ(restored.geometry.height, 600);
}

// X11 at GDK_SCALE=2 on the 1600×1000 screen: 800×500 logical.
TEST(SmallScreen, TheFirstWindowFitsTheScreen) {
  site().reset();
  App app(App::Options{.name = "small", .env = {{"GDK_SCALE", "2"}}});
  app.wait_ready();
  const auto client = client_area(app.window());
  EXPECT_GE(client.x, 0);
  EXPECT_GE(client.y, 0);
  // The size the window keeps is its own, in logical pixels.
  nlohmann::json state;
  ASSERT_TRUE(until([&] { return (state = state_file(app)).is_object(); })) << "no window state kept";
  EXPECT_LE(state.value("width", 0), 800);
  EXPECT_LE(state.value("height", 0), 500);
  EXPECT_GT(state.value("width", 0), 0);
}

// ---- A later copy's link while another window has the focus ----

// Another program's window, in front.
std::string other_window_in_front(const App& app, std::unique_ptr<shell_test::Child>& other) {
  other = other_program(app);
  const auto window = shown_window_of_class("Kesa-e2e-drag-source");
  if (!window.empty()) run("xdotool windowactivate --sync " + window);
  return window;
}

std::string active_window() { return run("xdotool getactivewindow"); }
std::string decimal(const std::string& window) { return std::to_string(std::stoul(window, nullptr, 0)); }

TEST(Attention, WithTheLaunchersTokenKesaTakesTheFocusWithoutOneItAsksForAttention) {
  site().reset();
  App app;
  const auto kesa = app.ready_in_front();
  std::unique_ptr<shell_test::Child> other;
  const auto front = other_window_in_front(app, other);
  ASSERT_FALSE(front.empty());
  ASSERT_EQ(active_window(), decimal(front));

  ASSERT_EQ(app.start_later({"kesa://open/games"}), 0);
  ASSERT_TRUE(app.wait_log("loaded " + origin() + "/games"));
  // WM_HINTS' flags: bit 8 is the urgency hint.
  const auto urgent = [&] {
    const auto flags = run("xprop -id " + kesa + " -f WM_HINTS 32i ' $0' WM_HINTS | awk '{print $2}'");
    return !flags.empty() && (std::stoul(flags) & 256) != 0;
  };
  EXPECT_TRUE(until(urgent));
  EXPECT_EQ(active_window(), decimal(front));

  // The X server's time is the system's monotonic clock in milliseconds.
  const auto now = std::to_string(static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count()));
  ASSERT_EQ(app.start_later({"kesa://open/long"}, 15s, {{"DESKTOP_STARTUP_ID", "kesa-e2e-7_TIME" + now}}), 0);
  EXPECT_TRUE(until([&] { return active_window() == decimal(kesa); }));
  EXPECT_TRUE(until([&] { return !urgent(); }));
}

TEST(Wayland, ALaterCopyWithoutATokenMarksKesaUrgentAndLeavesTheFocus) {
  site().reset();
  App app("attention");
  ASSERT_TRUE(app.wait_log("bar loaded"));
  ASSERT_TRUE(window_until([](const SwayWindow& w) { return w.found; }).found);
  const auto other = other_program(app);
  ASSERT_TRUE(until([] { return sway_window("kesa-e2e-drag-source").focused; }));

  ASSERT_EQ(app.start_later({"kesa://open/games"}), 0);
  ASSERT_TRUE(app.wait_log("loaded " + origin() + "/games"));
  EXPECT_TRUE(window_until([](const SwayWindow& w) { return w.urgent; }).urgent);
  EXPECT_FALSE(sway_window().focused);
  EXPECT_TRUE(sway_window("kesa-e2e-drag-source").focused);
}

// ---- A quick drag of the title bar ----

// The Wayland session's pointer (wayvnc's virtual one): STEPs of tests/support/vnc-pointer.py,
// in physical pixels.
void wayland_pointer(const std::vector<std::string>& steps) {
  const char* socket = std::getenv("KESA_TEST_VNC");
  ASSERT_NE(socket, nullptr) << "no pointer in this session";
  std::string command = std::string(KESA_SOURCE_DIR) + "/tests/support/vnc-pointer.py '" + socket + "'";
  for (const auto& step : steps) command += " '" + step + "'";
  run(command);
}

// sway measures a move from where the pointer is when the request arrives: the request is made
// from the press itself, so a drag 10 ms after it still moves the window by the pointer's way.
TEST(Wayland, AQuickDragOfTheTitleBarMovesTheWindowByExactlyThePointersWay) {
  site().reset();
  sway("output HEADLESS-1 scale 2");
  sway("for_window " + KESA_WINDOW + " floating enable");
  App app("wayland-drag");
  ASSERT_TRUE(app.wait_log("bar loaded"));
  const auto before = window_until([](const SwayWindow& w) { return w.found && w.floating && w.rect.width > 0; });
  ASSERT_TRUE(before.floating);
  const auto at = [](int x, int y) { return std::to_string(2 * x) + " " + std::to_string(2 * y); };
  const int x = before.rect.x + before.rect.width / 2, y = before.rect.y + BAR / 2;
  // As on X11, sway moves the window on the pointer's next motion: a pixel there and back.
  wayland_pointer({"move " + at(x, y), "press " + at(x, y), "wait 10", "move " + at(x + 100, y + 82), "wait 200",
                   "move " + at(x + 101, y + 83), "wait 50", "move " + at(x + 100, y + 82), "wait 200",
                   "release " + at(x + 100, y + 82)});
  const auto after = window_until([&](const SwayWindow& w) { return w.rect.x != before.rect.x || w.rect.y != before.rect.y; });
  EXPECT_NEAR(after.rect.x - before.rect.x, 100, 2);
  EXPECT_NEAR(after.rect.y - before.rect.y, 82, 2);
}

TEST(Drag, AQuickDragOfTheTitleBarMovesTheWindowByExactlyThePointersWay) {
  site().reset();
  App app("drag");
  const auto window = app.ready_in_front();
  const auto before = client_area(window);
  const int x = before.x + before.width / 2, y = before.y + BAR / 2;
  // The move is 2 ms behind the press: a move begun only once the page's request has come
  // round would start from where the pointer already is. The window manager moves the window
  // on the pointer's next motion, a pixel there and back.
  run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
      " mousedown 1 sleep 0.002 mousemove_relative 100 82 sleep 0.2 mousemove_relative 1 1 sleep 0.05"
      " mousemove_relative -- -1 -1 sleep 0.2 mouseup 1");
  Rect after;
  EXPECT_TRUE(until([&] {
    after = client_area(window);
    return after.x != before.x || after.y != before.y;
  }));
  until([&] {
    const auto settled = client_area(window);
    const bool same = settled.x == after.x && settled.y == after.y;
    after = settled;
    return same;
  }, 2s);
  EXPECT_NEAR(after.x - before.x, 100, 2);
  EXPECT_NEAR(after.y - before.y, 82, 2);

  // Two quick presses still maximise.
  click(client_area(window), before.width / 2, BAR / 2, 2);
  EXPECT_TRUE(until([&] { return wm_state(window).find("MAXIMIZED_VERT") != std::string::npos; }));
}

// ---- The screensaver ----

TEST(Screensaver, FullScreenKeepsTheScreenAwakeUntilLeftOrMinimised) {
  site().reset();
  ScreenSaver saver;
  ASSERT_TRUE(saver.ready()) << "no screensaver service";
  App app("awake");
  const auto window = app.ready_in_front();
  EXPECT_EQ(saver.held(), 0u);

  run("xdotool key F11");
  ASSERT_TRUE(app.wait_log("full screen on"));
  EXPECT_TRUE(saver.holds(1));
  EXPECT_EQ(saver.calls().back().value("app", ""), "Kesa");
  run("xdotool key F11");
  ASSERT_TRUE(app.wait_log("full screen off"));
  EXPECT_TRUE(saver.holds(0));

  run("xdotool key F11");
  ASSERT_TRUE(app.wait_log("full screen on", 20s, 2));
  EXPECT_TRUE(saver.holds(1));
  run("xdotool windowminimize " + window);
  EXPECT_TRUE(saver.holds(0));
}

// 0 is a cookie like any other: a service that starts counting there gets it back.
TEST(Screensaver, ACookieOfZeroIsReleasedToo) {
  site().reset();
  ScreenSaver saver({"--first-cookie", "0"});
  ASSERT_TRUE(saver.ready()) << "no screensaver service";
  App app("awake-zero");
  app.ready_in_front();
  run("xdotool key F11");
  ASSERT_TRUE(app.wait_log("full screen on"));
  ASSERT_TRUE(saver.holds(1));
  EXPECT_EQ(saver.calls().back().value("cookie", -1), 0);
  run("xdotool key F11");
  ASSERT_TRUE(app.wait_log("full screen off"));
  EXPECT_TRUE(saver.holds(0)) << "the screen stays awake";
}

TEST(Wayland, FullScreenHoldsTheCompositorsIdleInhibitorToo) {
  site().reset();
  ScreenSaver saver;
  ASSERT_TRUE(saver.ready()) << "no screensaver service";
  App app("awake");
  ASSERT_TRUE(app.wait_log("bar loaded"));
  ASSERT_TRUE(window_until([](const SwayWindow& w) { return w.found; }).found);
  EXPECT_FALSE(sway_window().inhibit_idle);

  sway(KESA_WINDOW + " fullscreen enable");
  ASSERT_TRUE(app.wait_log("full screen on"));
  EXPECT_TRUE(saver.holds(1));
  EXPECT_TRUE(window_until([](const SwayWindow& w) { return w.inhibit_idle; }).inhibit_idle);
  sway(KESA_WINDOW + " fullscreen disable");
  ASSERT_TRUE(app.wait_log("full screen off"));
  EXPECT_TRUE(saver.holds(0));
  EXPECT_FALSE(window_until([](const SwayWindow& w) { return !w.inhibit_idle; }).inhibit_idle);
}

// Started straight into a third of the output, narrower than the floating minimum: the window
// fits its column, so the buttons at the right end of its title bar stay in sight.
TEST(Wayland, StartedIntoANarrowColumnTheWindowFitsIt) {
  site().reset();
  // sway's own record keeps a tile's first size, so the page says how wide it is.
  site().serve("/", "<!doctype html><script>fetch('/width?' + innerWidth); addEventListener('resize', () => fetch('/width?' + innerWidth));</script>",
               "text/html");
  const auto page_width = [] {
    int width = 0;
    for (const auto& r : site().requests()) {
      const std::string path = r.value("path", "");
      if (path.starts_with("/width?")) width = std::atoi(path.c_str() + 7);
    }
    return width;
  };
  sway("output HEADLESS-1 scale 1");
  // The last rule for a window wins: this one tiles, the one after floats again for later tests.
  sway("for_window " + KESA_WINDOW + " floating disable");
  const auto others = shell_test::fresh_folder("column-others");
  std::vector<std::unique_ptr<shell_test::Child>> two;
  for (const char* name : {"first", "second"}) {
    two.push_back(std::make_unique<shell_test::Child>(shell_test::Child::Options{
        .argv = {KESA_DRAG_SOURCE_PATH, "/dev/null", "0", "0"}, .log = others / (std::string(name) + ".log")}));
  }
  ASSERT_TRUE(until([] {
    auto tree = run("swaymsg -t get_tree");
    std::size_t n = 0;
    for (auto at = tree.find("kesa-e2e-drag-source"); at != std::string::npos; at = tree.find("kesa-e2e-drag-source", at + 1)) ++n;
    return n >= 2;
  }));
  App app("column");
  ASSERT_TRUE(app.wait_log("bar loaded"));
  const auto column = window_until([](const SwayWindow& w) { return w.found && !w.floating && w.rect.width < 600; });
  sway("for_window " + KESA_WINDOW + " floating enable");
  ASSERT_LT(column.rect.width, 600);
  EXPECT_TRUE(until([&] { return page_width() == column.rect.width; })) << "the page is " << page_width() << " wide";
}

// ---- The site's notifications ----

// The X server's time is the system's monotonic clock in milliseconds: a token of a click now.
std::string click_token() {
  return "kesa-e2e-click_TIME" + std::to_string(static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count()));
}

bool reported(const std::string& query, std::string_view scheme = "https") {
  return until([&] {
    return std::ranges::any_of(site().requests(), [&](const nlohmann::json& r) {
      return r.value("scheme", "https") == scheme && r.value("path", "").ends_with("/report?" + query);
    });
  });
}

std::size_t log_lines(const App& app, const std::string& prefix) {
  return static_cast<std::size_t>(std::ranges::count_if(app.log(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

class Notifications : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("KESA_FOREIGN_CERT") == nullptr) GTEST_SKIP() << "needs tests/support/foreign-host.sh";
    site().reset();
    ASSERT_TRUE(services_.ready()) << "no desktop services";
  }
  // A click on the demo page's "Turn on notifications", until the app is asked. Now and then
  // WebKitGTK refuses a real click's request itself, finding no activation, before the app hears
  // of it (the page gets "denied", under Xvfb about one start in four); a user clicks again.
  static bool ask(const App& app, const Rect& client) {
    const auto refused = [] {
      return std::ranges::count_if(site().requests(),
                                   [](const nlohmann::json& r) { return r.value("path", "").ends_with("/report?asked=denied"); });
    };
    for (int tries = 0; tries < 3; ++tries) {
      const auto before = refused();
      click(client, ASK_X, ASK_Y);
      until([&] { return log_lines(app, "notifications asked") > 0 || refused() > before; }, 20s);
      if (log_lines(app, "notifications asked") > 0) return true;
    }
    return false;
  }
  static constexpr int ASK_X = 140, ASK_Y = BAR + 130;
  // As the common desktops' servers, it reads markup in a body.
  ScreenSaver services_{{"--body-markup"}};
};

TEST_F(Notifications, TheSiteAsksOnceAndItsNotificationBringsKesaBackToThatPage) {
  const std::string page = origin() + "/window/notify";
  site().serve("/", "<!doctype html><script>location.replace('/window/notify')</script>", "text/html");
  std::filesystem::path folder;
  {
  App app("notify");
  folder = app.folder();
  const auto kesa = app.ready_in_front();
  ASSERT_TRUE(app.wait_log("loaded " + page));
  const auto client = client_area(kesa);
  // Asked twice before the user answers: one card.
  ASSERT_TRUE(ask(app, client));
  click(client, ASK_X, ASK_Y);
  const auto card = screen_until(app.folder(), "notify-card", [&](const Screen& s) {
    return card_look(s, client, 50, 80).lime.has_value() && card_look(s, client, 206, 236).ghost_buttons() == 1;
  });
  ASSERT_TRUE(card) << "no card with two buttons";
  click(client, 65, *card_look(*card, client, 50, 80).lime - client.y);
  ASSERT_TRUE(app.wait_log("notifications allowed"));
  EXPECT_EQ(log_lines(app, "notifications asked"), 1u);
  EXPECT_TRUE(reported("asked=granted"));

  ASSERT_TRUE(until([&] { return !services_.notified().empty(); })) << "no notification reached the desktop";
  const auto shown = services_.notified().front();
  EXPECT_EQ(shown.value("app", ""), "Kesa");
  EXPECT_EQ(shown.value("icon", ""), "kesa");
  EXPECT_EQ(shown.value("summary", ""), "Your turn");
  EXPECT_EQ(shown["hints"].value("desktop-entry", ""), std::string(config::APP_ID));

  // Elsewhere, behind another program's window; the click brings Kesa and the page back.
  std::unique_ptr<shell_test::Child> other;
  const auto front = other_window_in_front(app, other);
  ASSERT_FALSE(front.empty());
  ASSERT_EQ(app.start_later({"kesa://open/games"}), 0);
  ASSERT_TRUE(app.wait_log("loaded " + origin() + "/games"));
  ASSERT_EQ(active_window(), decimal(front));
  services_.click(shown["id"].get<std::uint32_t>(), click_token());
  EXPECT_TRUE(until([&] { return active_window() == decimal(kesa); }));
  EXPECT_TRUE(app.wait_log("loaded " + page, 20s, 2));

  }

  // The answer is kept: the next start's page has it from the first moment.
  site().reset();
  site().serve("/", "<!doctype html><script>location.replace('/window/notify')</script>", "text/html");
  App again(App::Options{.name = "notify-again", .folder = folder});
  again.wait_ready();
  EXPECT_TRUE(reported("permission=granted"));
  EXPECT_EQ(log_lines(again, "notifications asked"), 1u) << "asked again after a restart";
}

// A page covers everything it can, from a closed shadow root no script can watch, and lets
// clicks through its cover: the question and the full-screen notice are the window's own,
// drawn above the page, and only a press on the question answers it.
TEST_F(Notifications, ThePageCannotCoverTheQuestionOrTheFullScreenNotice) {
  site().serve("/", R"(<!doctype html><body style="margin:0;background:#101820">
<button id="ask" style="position:absolute;left:20px;top:100px;width:240px;height:60px">Turn on notifications</button>
<script>
const host = document.createElement('div');
document.body.append(host);
const cover = host.attachShadow({mode: 'closed'}).appendChild(document.createElement('div'));
cover.popover = 'manual';
cover.style.cssText = 'inset:0;width:100vw;height:100vh;margin:0;border:0;background:#101820;pointer-events:none';
// Always the newest in the top layer.
setInterval(() => { cover.hidePopover(); cover.showPopover(); }, 50);
document.getElementById('ask').addEventListener('click', async () => {
  fetch('/report?asked=' + await Notification.requestPermission());
});
fetch('/report?covered=1');
</script>)",
               "text/html");
  App app("covered-question");
  const auto kesa = app.ready_in_front();
  ASSERT_TRUE(reported("covered=1"));
  const auto client = client_area(kesa);
  ASSERT_TRUE(ask(app, client));
  const auto card = screen_until(app.folder(), "covered-card", [&](const Screen& s) {
    return card_look(s, client, 50, 80).lime.has_value() && card_look(s, client, 206, 236).ghost_buttons() == 1;
  });
  ASSERT_TRUE(card) << "the question is covered";
  click(client, 65, *card_look(*card, client, 50, 80).lime - client.y);
  ASSERT_TRUE(app.wait_log("notifications allowed"));
  EXPECT_TRUE(reported("asked=granted"));

  run("xdotool key F11");
  ASSERT_TRUE(app.wait_log("full screen on"));
  ASSERT_TRUE(until([&] { return client_area(kesa).width == 1600; }));
  const Rect toast = toast_area(client_area(kesa), true);
  EXPECT_TRUE(screen_until(app.folder(), "covered-notice", [&](const Screen& s) { return toast_shown(s, toast); }))
      << "the way out of full screen is covered";
}

// Whatever the desktop's server reads, the page's text is the plain text it is, and a page
// cannot pour a mebibyte of it onto the desktop.
TEST_F(Notifications, TheirTextReachesTheDesktopAsPlainTextAndBounded) {
  site().serve("/", R"html(<!doctype html><meta charset=utf-8><script>
const link = '<a href="file:///etc/passwd">open</a> & <img src="file:///tmp/x.png">';
new Notification('<b>' + 'x'.repeat(1 << 20), {body: link + '\u00e9'.repeat(1 << 20)});
</script>)html", "text/html; charset=utf-8");
  // Allowed at an earlier start.
  const auto folder = shell_test::fresh_folder("notify-text");
  const auto answer = folder / "share" / std::string(config::APP_ID) / "notifications.json";
  std::filesystem::create_directories(answer.parent_path());
  std::ofstream(answer) << R"({"allowed":true})";
  std::filesystem::permissions(answer, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  App app(App::Options{.name = "notify-text", .folder = folder});
  ASSERT_TRUE(until([&] { return !services_.notified().empty(); }, 20s)) << "no notification reached the desktop";
  const auto shown = services_.notified().front();
  // Counted in characters, as the page wrote them.
  const auto chars = [](const std::string& text) {
    return std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  };
  const std::string summary = shown.value("summary", "");
  EXPECT_EQ(chars(summary), 256);
  EXPECT_TRUE(summary.starts_with("<b>xxx")) << "the summary is never read as markup";
  const std::string body = shown.value("body", "");
  const std::string escaped =
      R"(&lt;a href="file:///etc/passwd"&gt;open&lt;/a&gt; &amp; &lt;img src="file:///tmp/x.png"&gt;)";
  ASSERT_TRUE(body.starts_with(escaped)) << body.substr(0, 200);
  const std::string rest = body.substr(escaped.size());
  EXPECT_EQ(rest.find_first_not_of("\xc3\xa9"), std::string::npos);
  const auto page_chars = std::string_view(R"(<a href="file:///etc/passwd">open</a> & <img src="file:///tmp/x.png">)").size();
  EXPECT_EQ(static_cast<std::size_t>(chars(rest)) + page_chars, 1024u);
}

// The engine does not say which frame asks: a frame's request never gets the card, whether
// the frame is another host's or the site's own.
TEST_F(Notifications, AFramesRequestIsRefusedWithoutACard) {
  const std::string frame = R"(<!doctype html><body style="margin:0">
<button id="ask" style="width:100%;height:200px">Notify me</button>
<script>
fetch('/report?loaded=1');
document.getElementById('ask').addEventListener('click', async () => {
  fetch('/report?asked=' + await Notification.requestPermission());
});
</script>)";
  site().serve("foreign:/frame", frame, "text/html");
  site().serve("/frame", frame, "text/html");
  for (const auto& [scheme, source] : {std::pair<std::string, std::string>{"foreign", site().foreign_origin() + "/frame"},
                                       {"https", origin() + "/frame"}}) {
    SCOPED_TRACE(source);
    site().serve("/", "<!doctype html><body style=\"margin:0\"><iframe src=\"" + source +
                          "\" style=\"position:absolute;left:20px;top:20px;width:400px;height:200px;border:0\"></iframe>",
                 "text/html");
    App app("frame-notify");
    const auto kesa = app.ready_in_front();
    ASSERT_TRUE(reported("loaded=1", scheme));
    click(client_area(kesa), 120, BAR + 120);
    // Refused at once, by the engine itself or by the app.
    EXPECT_TRUE(reported("asked=denied", scheme));
    EXPECT_EQ(log_lines(app, "notifications asked"), 0u);
  }
}

}  // namespace
}  // namespace kesa::e2e
