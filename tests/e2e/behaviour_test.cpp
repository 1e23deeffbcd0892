// What a game window does that a browser tab would not, or would differently: the first screen
// and working buttons while the site is slow, pop-ups a moment after a click, downloads, drag
// and drop, and timers that keep their pace in the background.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "e2e.h"

namespace kesa::e2e {
namespace {

// The start page sends the site view on to one of the demo site's pages of the window.
void start_on(const std::string& path) {
  site().reset();
  site().serve("/", "<!doctype html><meta charset=utf-8><script>location.replace('" + path + "')</script>",
               "text/html; charset=utf-8");
}

// The reports a page made since `since`, as their query strings.
std::vector<std::string> reports(std::size_t since = 0) {
  std::vector<std::string> out;
  const auto all = site().requests(since);
  for (const auto& r : all) {
    const std::string path = r.value("path", "");
    if (path.starts_with("/window/report?")) out.push_back(path.substr(15));
  }
  return out;
}

bool reported(const std::string& query, std::chrono::milliseconds bound = 10s) {
  return until(
      [&] {
        for (const auto& r : reports()) {
          if (r == query) return true;
        }
        return false;
      },
      bound);
}

// ---- The first screen and the buttons ----

// The three buttons' columns, left to right, on a screenshot of the strip.
std::vector<std::pair<int, int>> buttons(const Screen& s, const Rect& client) {
  return bright_spans(s, {client.x + client.width - 200, client.y, 200, BAR}, 120);
}

// The first screen's mark, dim or lit, in the middle of the site's area.
bool mark_shown(const Screen& s, const Rect& client) {
  const Rect middle{client.x + client.width / 2 - 60, client.y + BAR + (client.height - BAR) / 2 - 45, 120, 90};
  return bright_pixels(s, middle, 70) > 200;
}

TEST(Behaviour, WhileTheSiteIsSlowTheFirstScreenAndWorkingButtonsShowFromTheFirstFrame) {
  site().reset();
  site().fault("/", {{"stall", "headers"}});
  App app("slow-site");
  const auto window = app.window();
  ASSERT_FALSE(window.empty());
  const auto client = client_area(window);
  // The first screenshot that shows the window at all shows both. (When it comes before the
  // title bar's page has loaded, which a busy machine does not promise, the buttons are the
  // window's own stand-ins.)
  const auto first = screen_until(app.folder(), "first-screen", [&](const Screen& s) {
    return bright_pixels(s, client, 60) > 0;
  });
  ASSERT_TRUE(first) << "nothing drawn";
  EXPECT_TRUE(mark_shown(*first, client));
  ASSERT_EQ(buttons(*first, client).size(), 3u);

  // Still waiting for the site: the mark stays, and the buttons work.
  ASSERT_TRUE(app.wait_log("bar loaded"));
  EXPECT_TRUE(screen_until(app.folder(), "still-waiting", [&](const Screen& s) { return mark_shown(s, client); }));
  // A button of the strip, pressed once the strip is drawn at the window's present size (a
  // click that comes before the new size is laid out lands where the button was).
  const auto press = [&](const std::string& name, std::size_t button) {
    Rect area;
    std::vector<std::pair<int, int>> spans;
    const bool drawn = screen_until(app.folder(), name, [&](const Screen& s) {
      area = client_area(window);
      spans = buttons(s, area);
      return spans.size() == 3;
    }).has_value();
    if (drawn) click(area, (spans[button].first + spans[button].second) / 2 - area.x, BAR / 2);
    return drawn;
  };
  ASSERT_TRUE(press("maximise", 1));
  ASSERT_TRUE(app.wait_log("window maximized"));
  ASSERT_TRUE(press("restore", 1));
  ASSERT_TRUE(app.wait_log("window restored"));
  site().reset();  // the stalled answer ends
  ASSERT_TRUE(press("close", 2));
  EXPECT_EQ(app.wait_exit(15s), 0);
}

// ---- Pop-ups ----

TEST(Behaviour, PopUpsAMomentAfterAClickReachThePolicyAndUnaskedOnesDoNot) {
  {
    start_on("/window/popups");
    App app("popups");
    const auto window = app.ready_in_front();
    ASSERT_TRUE(app.wait_log("loaded " + origin() + "/window/popups"));
    const auto client = client_area(window);
    click(client, 110, BAR + 165);  // a timer after the click
    EXPECT_TRUE(app.wait_opened("https://example.localhost/invite?after=timer"));
    click(client, 310, BAR + 165);  // a request and a timer after the click
    EXPECT_TRUE(app.wait_opened("https://example.localhost/invite?after=await"));
  }
  {
    start_on("/window/unasked");
    App app("unasked");
    app.ready_in_front();
    ASSERT_TRUE(reported("unasked=tried", 15s));
    EXPECT_FALSE(app.wait_opened("https://example.localhost/unasked?at=load", 2s));
    EXPECT_TRUE(app.opened().empty());
  }
}

// ---- Downloads ----

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
  return names;
}

TEST(Behaviour, DownloadsLandInTheDownloadFolderUnderFreeNamesAndTheToastSaysSo) {
  const auto home = shell_test::fresh_folder("downloads-home");
  const auto folder = home / "Saved games";
  std::filesystem::create_directories(home / "config");
  std::ofstream(home / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << folder.string() << "\"\n";
  std::ofstream(home / "bait") << "mine";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "save.dat") << "an older save";

  start_on("/window/downloads?name=save.dat&name=save.dat&name=..%2Fbait&name=..%2F..%2F.profile");
  App app("downloads", {{"XDG_CONFIG_HOME", (home / "config").string()}});
  const auto window = app.ready_in_front();
  ASSERT_TRUE(app.wait_log("loaded " + origin() + "/window/downloads"));
  const auto client = client_area(window);
  const Rect toast = toast_area(client);

  click(client, 60, BAR + 135);
  ASSERT_TRUE(until([&] { return std::filesystem::exists(folder / "save (1).dat"); }));
  EXPECT_TRUE(screen_until(app.folder(), "saved-toast", [&](const Screen& s) { return toast_shown(s, toast); }));
  std::ifstream older(folder / "save.dat");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "an older save");

  click(client, 60, BAR + 195);
  click(client, 60, BAR + 255);
  click(client, 60, BAR + 315);
  const std::set<std::string> expected{"save.dat", "save (1).dat", "save (2).dat", "bait", "profile"};
  EXPECT_TRUE(until([&] { return names_in(folder) == expected; })) << [&] {
    std::string seen;
    for (const auto& n : names_in(folder)) seen += n + "|";
    return seen;
  }();
  std::ifstream bait(home / "bait");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(bait), {}), "mine") << "a name left the folder";
  EXPECT_FALSE(std::filesystem::exists(home / ".profile"));

  // The folder cannot be written: nothing is saved and the toast says so.
  ASSERT_TRUE(screen_until(app.folder(), "toast-gone", [&](const Screen& s) { return bright_pixels(s, toast) < 20; }, 10s));
  std::filesystem::rename(folder, home / "moved");
  std::ofstream(folder) << "not a folder";
  click(client, 60, BAR + 135);
  EXPECT_TRUE(screen_until(app.folder(), "failed-toast", [&](const Screen& s) { return toast_shown(s, toast); }));
  EXPECT_EQ(names_in(home / "moved"), expected);
}

// ---- Drag and drop ----

// Drags with the button held as a hand does, so the engine sees a drag and not a click, and
// lingers over the target so a drag between two programs has its answers before the drop.
void drag(int from_x, int from_y, int to_x, int to_y) {
  const auto at = [](int x, int y) { return " mousemove " + std::to_string(x) + " " + std::to_string(y); };
  run("xdotool" + at(from_x, from_y) + " mousedown 1 sleep 0.15 mousemove_relative 8 8 sleep 0.15" +
      " mousemove_relative 8 8 sleep 0.15" + at(to_x - 12, to_y - 12) + " sleep 0.4" + at(to_x - 6, to_y - 6) +
      " sleep 0.4" + at(to_x, to_y) + " sleep 0.6 mouseup 1");
}

TEST(Behaviour, PagesKeepTheirDragAndDropAndADroppedFileNeverReplacesThePage) {
  start_on("/window/dnd");
  App app("dnd");
  const auto window = app.ready_in_front();
  ASSERT_TRUE(app.wait_log("loaded " + origin() + "/window/dnd"));
  const auto client = client_area(window);
  const int zone_x = client.x + 620, zone_y = client.y + BAR + 240;

  // An item of the page, dropped on the page's own drop zone.
  drag(client.x + 100, client.y + BAR + 160, zone_x, zone_y);
  EXPECT_TRUE(reported("dropped=card"));

  // A file from another program: on the drop zone the page gets it; anywhere else nothing loads.
  const auto file = app.folder() / "level-3.txt";
  std::ofstream(file) << "a level";
  shell_test::Child source({.argv = {KESA_DRAG_SOURCE_PATH, file.string(), "0", "0"}});
  std::string source_window;
  ASSERT_TRUE(until([&] {
    source_window = run("xdotool search --onlyvisible --name '^Drag source$' | head -1");
    return !source_window.empty();
  }));
  run("xdotool windowmove --sync " + source_window + " 0 820 windowactivate --sync " + source_window);
  const auto from = client_area(source_window);
  const int from_x = from.x + from.width / 2, from_y = from.y + from.height / 2;
  drag(from_x, from_y, zone_x, zone_y);
  // The page's own drop handler gets it. (WebKitGTK hands this synthetic drop from another
  // program to the page without its file list, so the name is not looked at.)
  EXPECT_TRUE(until([] {
    for (const auto& r : reports()) {
      if (r == "dropped=" || r == "dropped_file=level-3.txt") return true;
    }
    return false;
  }));
  const auto loads = app.log().size();
  run("xdotool windowactivate --sync " + source_window);
  drag(from_x, from_y, client.x + 300, client.y + BAR + 500);
  EXPECT_FALSE(app.wait_log("loaded file:", 2s));
  // Nothing loaded or was judged since; only the update check running beside may have written.
  const auto lines = app.log();
  for (auto i = loads; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with("update ")) << lines[i];
  // The page is still there and still takes drops.
  drag(client.x + 100, client.y + BAR + 160, zone_x, zone_y);
  EXPECT_TRUE(until([&] {
    const auto r = reports();
    return std::count(r.begin(), r.end(), "dropped=card") >= 2;
  }));
  source.terminate();
}

// ---- Timers in the background ----

// Ticks a second, as the tick page reported them from its `from`-th second on.
double rate(const std::vector<std::string>& seen, std::size_t from, std::size_t count) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = from; i < seen.size() && n < count; ++i, ++n) {
    const auto at = seen[i].find("ticks=");
    sum += std::stod(seen[i].substr(at + 6));
  }
  return n > 0 ? sum / static_cast<double>(n) : 0;
}

TEST(Behaviour, ATenMillisecondIntervalKeepsItsPaceMinimisedAndCovered) {
  start_on("/window/ticks");
  App app("ticks");
  const auto window = app.ready_in_front();
  ASSERT_TRUE(app.wait_log("loaded " + origin() + "/window/ticks"));
  auto seconds = [&](std::size_t n) { return until([&] { return reports().size() >= n; }, 20s); };
  ASSERT_TRUE(seconds(4));
  const double front = rate(reports(), 1, 3);

  run("xdotool windowminimize --sync " + window);
  const auto minimised_at = reports().size();
  ASSERT_TRUE(seconds(minimised_at + 5));
  const double minimised = rate(reports(), minimised_at + 1, 4);
  run("xdotool windowactivate --sync " + window);

  shell_test::Child cover({.argv = {"/usr/bin/xmessage", "-geometry", "1600x1000+0+0", "cover"}});
  const auto cover_window = shown_window_of_class("Xmessage");
  ASSERT_FALSE(cover_window.empty());
  run("xdotool windowactivate --sync " + cover_window);
  const auto covered_at = reports().size();
  ASSERT_TRUE(seconds(covered_at + 5));
  const double covered = rate(reports(), covered_at + 1, 4);
  cover.terminate();

  std::printf("ticks a second: in front %.1f, minimised %.1f, covered %.1f\n", front, minimised, covered);
  RecordProperty("front", std::to_string(front));
  RecordProperty("minimised", std::to_string(minimised));
  RecordProperty("covered", std::to_string(covered));
  EXPECT_GT(front, 50);
  EXPECT_GE(minimised, 0.9 * front);
  EXPECT_GE(covered, 0.9 * front);
}

}  // namespace
}  // namespace kesa::e2e
