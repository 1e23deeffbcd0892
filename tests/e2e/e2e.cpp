/*
 * Supports the end-to-end tests by starting the app in a private folder and watching what it does,
 * and by reading the X desktop through xdotool, xprop and screenshots. Each App gets its own XDG
 * data, config and cache folders. A recording script is installed as the default handler for web
 * and mail links, so opened URLs land in opened.txt. One demo site is created on first use, shared
 * by every test and torn down after all of them. The pixel helpers scan screenshots for white
 * squares, bright columns, toasts and the grey and lime rows of a card.
 */
#include "e2e.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "main/config.h"

namespace kesa::e2e {
namespace {

// The width of GTK's own frame around the client area when no compositor draws a shadow.
constexpr int CSD_BORDER = 5;

// A file that is missing or unreadable gives an empty vector.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Creates any missing parent folders first, then replaces the file's whole contents.
void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

std::uint16_t site_port() {
  const std::string_view origin = config::SITE_ORIGIN;
  const auto colon = origin.rfind(':');
  if (colon == std::string_view::npos || colon < 6) return 443;
  return static_cast<std::uint16_t>(std::stoi(std::string(origin.substr(colon + 1))));
}

// A function-local static, so one site outlives each test and is dropped only by the environment
// below.
std::unique_ptr<test::DemoSite>& shared_site() {
  static std::unique_ptr<test::DemoSite> site;
  return site;
}

class SiteEnvironment final : public ::testing::Environment {
 public:
  // Runs once after the last test, stopping the site before the program exits.
  void TearDown() override { shared_site().reset(); }
};
::testing::Environment* const site_environment = ::testing::AddGlobalTestEnvironment(new SiteEnvironment);

}  // namespace

test::DemoSite& site() {
  auto& s = shared_site();
  // Built on the first call with the origin's port; later calls reuse the same site.
  if (!s) s = std::make_unique<test::DemoSite>(test::DemoSite::Options{.port = site_port()});
  return *s;
}

std::string origin() { return std::string(config::SITE_ORIGIN); }

// ---- App ----

App::App(std::string name, std::map<std::string, std::string> env)
    : App(Options{.name = std::move(name), .env = std::move(env)}) {}

App::App(Options options) {
  folder_ = options.folder.empty() ? shell_test::fresh_folder(options.name) : options.folder;
  data_ = folder_ / "share" / std::string(config::APP_ID);
  const auto record = folder_ / "record-url.sh";
  if (options.opener.empty()) {
    // By default the opener appends its first argument as one line to opened.txt, which opened()
    // and wait_opened() read back.
    write(record, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (folder_ / "opened.txt").string() + "'\n");
  } else {
    write(record, options.opener);
  }
  // owner_all makes the script executable, which the desktop entry's Exec line needs.
  std::filesystem::permissions(record, std::filesystem::perms::owner_all);
  write(folder_ / "share/applications/kesa-e2e-record.desktop",
        "[Desktop Entry]\nType=Application\nName=Record\nExec=" + record.string() +
            " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;\n");
  write(folder_ / "config/mimeapps.list",
        "[Default Applications]\nx-scheme-handler/https=kesa-e2e-record.desktop\n"
        "x-scheme-handler/http=kesa-e2e-record.desktop\nx-scheme-handler/mailto=kesa-e2e-record.desktop\n");
  env_ = std::move(options.env);
  // emplace keeps a value the caller already put in env, so a test's own XDG or opener settings
  // win over these defaults.
  env_.emplace("XDG_DATA_HOME", (folder_ / "share").string());
  env_.emplace("XDG_CONFIG_HOME", (folder_ / "config").string());
  env_.emplace("XDG_CACHE_HOME", (folder_ / "cache").string());
  // Copies started by one test meet in one runtime folder, as a desktop session's do.
  env_.emplace("XDG_RUNTIME_DIR", shell_test::runtime_folder().string());
  env_.emplace("KESA_URL_OPENER", record.string());
  std::vector<std::string> argv{KESA_APP_PATH};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  // The app starts here, with its stderr kept in stderr.log in the test's folder.
  child_ = std::make_unique<shell_test::Child>(
      shell_test::Child::Options{.argv = argv, .env = env_, .log = folder_ / "stderr.log"});
}

// Starts a second copy with this app's environment, where extra_env entries replace same-named
// ones. It returns whatever wait_exit reports within bound.
std::optional<int> App::start_later(const std::vector<std::string>& args, std::chrono::milliseconds bound,
                                    const std::map<std::string, std::string>& extra_env) const {
  std::vector<std::string> argv{KESA_APP_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  auto env = env_;
  for (const auto& [name, value] : extra_env) env.insert_or_assign(name, value);
  shell_test::Child later(shell_test::Child::Options{.argv = argv, .env = env, .log = folder_ / "later.log"});
  return later.wait_exit(bound);
}

App::~App() {
  child_->terminate();
  // Waits up to ten seconds after asking the app to stop.
  child_->wait_exit(10s);
  // The app's log is printed only when the current test has already failed.
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "---- kesa.log of %s ----\n", folder_.c_str());
    for (const auto& line : lines_of(data_ / "kesa.log")) std::fprintf(stderr, "%s\n", line.c_str());
  }
}

std::vector<std::string> App::log() const {
  auto lines = lines_of(data_ / "kesa.log");
  // Drops everything up to the first space, e.g. "12:00:01 loaded x" becomes "loaded x". A line
  // with no space stays whole, since npos + 1 wraps to 0.
  for (auto& line : lines) line.erase(0, line.find(' ') + 1);
  return lines;
}

// Rereads the whole log on each poll and succeeds once at least n lines start with prefix.
bool App::wait_log(const std::string& prefix, std::chrono::milliseconds bound, std::size_t n) const {
  return until(
      [&] {
        std::size_t seen = 0;
        for (const auto& line : log()) seen += line.starts_with(prefix) ? 1 : 0;
        return seen >= n;
      },
      bound);
}

std::vector<std::string> App::opened() const { return lines_of(folder_ / "opened.txt"); }

bool App::wait_opened(const std::string& url, std::chrono::milliseconds bound) const {
  return until(
      [&] {
        for (const auto& line : opened()) {
          // Only an exact whole-line match counts.
          if (line == url) return true;
        }
        return false;
      },
      bound);
}

std::filesystem::path App::window_state_file() const { return data_ / "window-state.json"; }

std::string App::window(std::chrono::milliseconds bound) {
  // Only a found id is cached; an empty result after bound leaves window_ empty, so the next call
  // searches again.
  if (!window_.empty()) return window_;
  const std::string pid = std::to_string(child_->pid());
  until(
      [&] {
        // Only visible windows of this child's pid whose title is exactly "Kesa" match.
        window_ = run("xdotool search --all --onlyvisible --pid " + pid + " --name '^Kesa$' 2>/dev/null | head -1");
        return !window_.empty();
      },
      bound);
  return window_;
}

void App::wait_ready() {
  // ASSERT_* in a void method returns at the first failure, so the later checks are skipped.
  ASSERT_FALSE(window().empty()) << "no window";
  ASSERT_TRUE(wait_log("loaded ")) << "the site did not load";
  ASSERT_TRUE(wait_log("bar loaded"));
}

std::string App::ready_in_front() {
  wait_ready();
  // --sync waits until the window is really active before returning.
  run("xdotool windowactivate --sync " + window());
  return window();
}

// ---- The desktop ----

std::string wm_state(const std::string& window) { return run("xprop -id " + window + " _NET_WM_STATE"); }

Rect client_area(const std::string& window) {
  Rect r;
  // tr joins the --shell output into one line so a single sscanf can read every field.
  std::sscanf(run("xdotool getwindowgeometry --shell " + window + " | tr '\\n' ' '").c_str(),
              "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &r.x, &r.y, &r.width, &r.height);
  int left = 0, right = 0, top = 0, bottom = 0;
  const int extents = std::sscanf(run("xprop -id " + window + " _GTK_FRAME_EXTENTS | sed 's/.*= //'").c_str(),
                                  "%d, %d, %d, %d", &left, &right, &top, &bottom);
  if (extents != 4) {
    // Without a compositor GTK draws the client-side frame as a solid border inside the
    // window, and none when the window fills the screen.
    const auto state = wm_state(window);
    const bool fills = state.find("MAXIMIZED_VERT") != std::string::npos || state.find("FULLSCREEN") != std::string::npos;
    left = right = top = bottom = fills ? 0 : CSD_BORDER;
  }
  // E.g. geometry 100,50 800x600 with a 5 px frame all round gives 105,55 790x590.
  return {r.x + left, r.y + top, r.width - left - right, r.height - top - bottom};
}

std::string shown_window_of_class(const std::string& klass, std::chrono::milliseconds bound) {
  std::string id;
  // Returns an empty id if no visible window of that class shows up within bound.
  until([&] { return !(id = run("xdotool search --onlyvisible --class " + klass + " | head -1")).empty(); }, bound);
  return id;
}

int managed_windows() {
  const std::string list = run("xprop -root _NET_CLIENT_LIST");
  int n = 0;
  // Each window id in the root's client list starts with "0x", so counting them counts managed
  // windows.
  for (auto at = list.find("0x"); at != std::string::npos; at = list.find("0x", at + 2)) ++n;
  return n;
}

Screen grab(const std::filesystem::path& folder, const std::string& name) {
  return shell_test::screenshot_to(folder / (name + ".png"));
}

// Finds the first size×size square where every channel is at least 230, scanning rows top-down. It
// returns the square's bottom-right pixel, e.g. for size 3 the square spans x-2..x and y-2..y.
std::optional<std::pair<int, int>> white_area(const Screen& screen, Rect area, int size) {
  // For each column, how many rows up to this one end a horizontal white run of `size`.
  std::vector<int> tall(static_cast<std::size_t>(area.width), 0);
  for (int y = area.y; y < area.y + area.height; ++y) {
    int run_length = 0;
    for (int x = area.x; x < area.x + area.width; ++x) {
      const auto p = screen.at(x, y);
      run_length = p[0] >= 230 && p[1] >= 230 && p[2] >= 230 ? run_length + 1 : 0;
      auto& t = tall[static_cast<std::size_t>(x - area.x)];
      t = run_length >= size ? t + 1 : 0;
      if (t >= size) return std::pair{x, y};
    }
  }
  return std::nullopt;
}

// A column is bright if any of its pixels is above level in all three channels. With gap 2, bright
// columns 10, 11 and 13 form one span (10,13), and 17 would start a new one.
std::vector<std::pair<int, int>> bright_spans(const Screen& screen, Rect area, int level, int gap) {
  std::vector<std::pair<int, int>> spans;
  for (int x = area.x; x < area.x + area.width; ++x) {
    bool bright = false;
    for (int y = area.y; y < area.y + area.height && !bright; ++y) {
      const auto p = screen.at(x, y);
      bright = p[0] > level && p[1] > level && p[2] > level;
    }
    if (!bright) continue;
    if (!spans.empty() && x - spans.back().second <= gap) {
      spans.back().second = x;
    } else {
      spans.emplace_back(x, x);
    }
  }
  return spans;
}

Rect toast_area(const Rect& client, bool full) {
  // A 500×60 box centred across the client, 8 px below the bar, or below the top edge when full.
  return {client.x + client.width / 2 - 250, client.y + (full ? 0 : BAR) + 8, 500, 60};
}

bool toast_shown(const Screen& screen, const Rect& area) { return bright_pixels(screen, area) > 100; }

CardLook card_look(const Screen& screen, const Rect& client, int left, int right) {
  left += client.x;
  right += client.x;
  CardLook out;
  int lime_top = -1, lime_bottom = -1, grey_from = -1;
  for (int y = client.y + BAR; y <= client.y + client.height; ++y) {
    // The row just past the client's bottom is forced neither grey nor lime, so a grey run still
    // open at the edge gets closed.
    bool grey = y < client.y + client.height, lime = grey;
    for (int x = left; x < right && (grey || lime); ++x) {
      const auto p = screen.at(x, y);
      // Grey means a red value of 70–170 with each channel within 14 of the next, and every pixel
      // of the row in [left, right) must pass.
      grey = grey && p[0] >= 70 && p[0] <= 170 && std::abs(p[0] - p[1]) < 14 && std::abs(p[1] - p[2]) < 14;
      lime = lime && is_lime(p);
    }
    // A line is a thin run of grey rows; a grey page under the scrim is a thick one.
    if (grey && grey_from < 0) grey_from = y;
    if (!grey && grey_from >= 0) {
      if (y - grey_from <= 3) out.lines.push_back(grey_from);
      grey_from = -1;
    }
    if (lime) {
      if (lime_top < 0) lime_top = y;
      lime_bottom = y;
    }
  }
  // The lime midpoint is reported only when the first and last lime rows lie more than 20 rows
  // apart.
  if (lime_bottom - lime_top > 20) out.lime = (lime_top + lime_bottom) / 2;
  return out;
}

int bright_pixels(const Screen& screen, Rect area, int level) {
  int n = 0;
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      const auto p = screen.at(x, y);
      n += p[0] > level && p[1] > level && p[2] > level ? 1 : 0;
    }
  }
  return n;
}

void click(const Rect& client, int x, int y, int count) {
  std::string clicks;
  // Pressed as long as a hand does: a press on the strip starts a window move, which takes the
  // pointer only once the press has reached the window manager.
  for (int i = 0; i < count; ++i) clicks += (i > 0 ? " sleep 0.08" : "") + std::string(" mousedown 1 sleep 0.12 mouseup 1");
  // Coordinates are relative to the client area; repeated clicks are 0.08 s apart, all in one
  // xdotool call.
  run("xdotool mousemove " + std::to_string(client.x + x) + " " + std::to_string(client.y + y) + clicks);
}

}  // namespace kesa::e2e
