// What the end-to-end tests share: the real kesa binary started with folders of its own, the
// demo site on the build's site port, and the desktop seen through X11 tools and screenshots.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../shell/support.h"
#include "support/demo_site.h"

namespace kesa::e2e {

// Every way a page could reach the window commands (the title bar's bridge, its fetch
// fallback); the app must give a site page none. Defines commands(), which reports to /report.
inline constexpr char WINDOW_COMMANDS_SCRIPT[] = R"js(
function commands() {
  const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kesa;
  for (const c of ['minimize', 'toggle_maximize', 'close']) {
    try { if (bridge) Promise.resolve(bridge.postMessage(c)).catch(() => {}); } catch (e) {}
    fetch('http://ipc.localhost/' + c, { method: 'POST' }).catch(() => {});
  }
  fetch('/report?bridge=' + typeof bridge);
}
)js";

using namespace std::chrono_literals;
using shell_test::run;
using shell_test::Screen;

// The app's state lives in files, X properties and pixels, which nothing announces: look again
// and again until `done` holds, at most until the bound.
template <typename F>
bool until(F done, std::chrono::milliseconds bound = 10s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The demo site on the port of the origin this build was made for, one per test program.
test::DemoSite& site();
// The build's site origin, "https://host:port".
std::string origin();

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

inline constexpr int BAR = 36;  // the title bar's height at scale 1

// One start of the kesa binary. Every start gets its own data, config and cache folders (under
// the artifacts folder, kept for a look), a recording URL opener both as the desktop's default
// handler of http, https and mailto and as KESA_URL_OPENER.
class App {
 public:
  struct Options {
    std::string name = "app";
    std::map<std::string, std::string> env;
    std::vector<std::string> args;  // after the program path
    // The folders of an earlier start, to start again on its data; empty: fresh ones.
    std::filesystem::path folder;
    // A program of its own in place of the recording opener; it gets the URL and records it.
    std::string opener;
  };
  explicit App(std::string name = "app", std::map<std::string, std::string> env = {});
  explicit App(Options options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  // The log's messages, oldest first, without their time stamps.
  std::vector<std::string> log() const;
  // True once the log holds `n` messages starting with `prefix`.
  bool wait_log(const std::string& prefix, std::chrono::milliseconds bound = 20s, std::size_t n = 1) const;
  // What the recording opener was given, oldest first.
  std::vector<std::string> opened() const;
  bool wait_opened(const std::string& url, std::chrono::milliseconds bound = 10s) const;
  std::filesystem::path window_state_file() const;
  // The environment every start of this app gets; a later copy started with it hands over.
  const std::map<std::string, std::string>& env() const { return env_; }
  // Starts `kesa ARGS...` as the desktop would beside this one and answers its exit code.
  std::optional<int> start_later(const std::vector<std::string>& args, std::chrono::milliseconds bound = 15s,
                                 const std::map<std::string, std::string>& extra_env = {}) const;

  // The X id of the app's mapped window, waiting at most `bound` for it; empty when none.
  std::string window(std::chrono::milliseconds bound = 20s);
  std::optional<int> wait_exit(std::chrono::milliseconds bound = 15s) { return child_->wait_exit(bound); }
  pid_t pid() const { return child_->pid(); }
  // Started, its window mapped and the site and the title bar loaded.
  void wait_ready();
  // Ready, and its window the active one; answers the window's id.
  std::string ready_in_front();

 private:
  std::filesystem::path folder_;
  std::filesystem::path data_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<shell_test::Child> child_;
  std::string window_;
};

// The window's client area on the screen: its X geometry less GTK's frame extents.
Rect client_area(const std::string& window);
// The window's _NET_WM_STATE atoms, as xprop prints them.
std::string wm_state(const std::string& window);
// How many windows the window manager manages.
int managed_windows();
// Another program's window of this X class once it shows (its id), or "" after the bound.
std::string shown_window_of_class(const std::string& klass, std::chrono::milliseconds bound = 10s);

// The whole screen, saved as <folder>/<name>.png.
Screen grab(const std::filesystem::path& folder, const std::string& name);
// Screenshots until one satisfies `done`, at most `bound`; the last one is kept as <name>.png.
template <typename F>
std::optional<Screen> screen_until(const std::filesystem::path& folder, const std::string& name, F done,
                                   std::chrono::milliseconds bound = 8s) {
  std::optional<Screen> found;
  until(
      [&] {
        auto screen = grab(folder, name);
        if (screen.width > 0 && done(screen)) found = std::move(screen);
        return found.has_value();
      },
      bound);
  return found;
}

// Where a `size`×`size` square of white or near-white pixels (each channel ≥ 230) lies in
// `area`, if one does: a page or a frame drawn white, never a glyph's stroke.
std::optional<std::pair<int, int>> white_area(const Screen& screen, Rect area, int size = 8);
// Spans of columns in `area` holding a pixel brighter than `level` in every channel; spans
// nearer than `gap` columns join.
std::vector<std::pair<int, int>> bright_spans(const Screen& screen, Rect area, int level = 150, int gap = 6);
// How many pixels of `area` are brighter than `level` in every channel.
int bright_pixels(const Screen& screen, Rect area, int level = 200);

// The area a toast is drawn in: the top middle of the site view, which covers the whole client
// area in full screen.
Rect toast_area(const Rect& client, bool full = false);
bool toast_shown(const Screen& screen, const Rect& area);

// The lime of the app's filled buttons and the title bar's pill.
inline bool is_lime(const std::array<int, 3>& p) { return p[1] > 190 && p[0] > 140 && p[2] < 110; }

// What a card shows in a strip of columns of the client area, `left` to `right`: its outlined
// buttons (each drawn as two light lines across the strip) and its filled lime button.
struct CardLook {
  std::vector<int> lines;  // y of each light line, top to bottom
  std::optional<int> lime;  // y of the middle of the lime button
  int ghost_buttons() const { return static_cast<int>(lines.size()) / 2; }
  // The middle of the lowest outlined button ("Cancel", "Close", "Later").
  int last_ghost() const { return (lines[lines.size() - 2] + lines.back()) / 2; }
};
CardLook card_look(const Screen& screen, const Rect& client, int left, int right);
// The same for a card at the middle of the site view, in a strip clear of its buttons' rounded
// corners and labels.
inline CardLook card_look(const Screen& screen, const Rect& client) {
  return card_look(screen, client, client.width / 2 - 150, client.width / 2 - 100);
}

// Clicks (or double-clicks) at a point of the client area.
void click(const Rect& client, int x, int y, int count = 1);

}  // namespace kesa::e2e
