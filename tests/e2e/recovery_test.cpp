// A web process that ends under the app (a crash, the kernel's out-of-memory killer) never
// leaves a dead window: the page comes back, and a page that keeps ending gives way to a page
// or a strip of the app's own whose buttons work.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "e2e.h"
#include "main/config.h"
#include "shell/hand_over.h"

// Only a test-hook build loads the tests' web process extension.
#ifdef KESA_WEB_EXTENSIONS_DIR
namespace kesa::e2e {
namespace {

// An app whose web processes tell, through the tests' extension, which page each one shows.
struct Watched {
  explicit Watched(const std::string& name, std::vector<std::string> args = {})
      : app(App::Options{.name = name,
                         .env = {{"KESA_TEST_WEB_EXTENSIONS", KESA_WEB_EXTENSIONS_DIR},
                                 {"KESA_TEST_PID_FILE", (shell_test::fresh_folder(name + "-pids") / "pids").string()}},
                         .args = std::move(args)}) {}

  std::filesystem::path pid_file() const { return app.env().at("KESA_TEST_PID_FILE"); }

  // The live process that last showed an address `matches` accepts; 0 when none does.
  template <typename F>
  pid_t showing(F matches) const {
    std::ifstream in(pid_file());
    std::map<pid_t, std::string> last;
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      pid_t pid = 0;
      std::string uri;
      if (fields >> pid >> uri) last[pid] = uri;
    }
    for (const auto& [pid, uri] : last) {
      if (matches(uri) && !killed.contains(pid) && ::kill(pid, 0) == 0) return pid;
    }
    return 0;
  }

  // Ends the process of the page `matches` accepts as the kernel's out-of-memory killer would.
  template <typename F>
  bool kill_showing(F matches) {
    pid_t pid = 0;
    if (!until([&] { return (pid = showing(matches)) != 0; })) return false;
    killed.insert(pid);
    return ::kill(pid, SIGKILL) == 0;
  }

  App app;
  std::set<pid_t> killed;
};

const auto is_bar = [](const std::string& uri) { return uri.ends_with("/bar.html"); };

// The three window buttons on the strip, left to right, once drawn at the window's present size.
std::optional<std::vector<std::pair<int, int>>> buttons_shown(App& app, const std::string& window,
                                                              const std::string& name, Rect& client) {
  std::vector<std::pair<int, int>> spans;
  const bool drawn = screen_until(app.folder(), name, [&](const Screen& s) {
    client = client_area(window);
    spans = bright_spans(s, {client.x + client.width - 200, client.y, 200, BAR}, 120);
    return spans.size() == 3;
  }).has_value();
  if (!drawn) return std::nullopt;
  return spans;
}

// Maximises and restores through the strip's middle button, whoever draws the strip.
void maximise_and_restore(App& app, const std::string& window, const std::string& name) {
  for (const auto* step : {"window maximized", "window restored"}) {
    Rect client;
    const auto spans = buttons_shown(app, window, name, client);
    ASSERT_TRUE(spans) << name << ": no buttons on the strip";
    const auto n = std::ranges::count(app.log(), std::string(step));
    click(client, ((*spans)[1].first + (*spans)[1].second) / 2 - client.x, BAR / 2);
    ASSERT_TRUE(app.wait_log(step, 5s, static_cast<std::size_t>(n) + 1)) << name << ": " << step;
  }
}

TEST(Recovery, TheSitePageComesBackAfterItsProcessIsKilledThenStopsAndReloadBringsItBack) {
  site().reset();
  const std::string orbit = origin() + "/games/orbit";
  Watched w("site-killed", {"kesa://open/games/orbit"});
  const auto window = w.app.ready_in_front();
  ASSERT_TRUE(w.app.wait_log("loaded " + orbit));
  const auto on_orbit = [&](const std::string& uri) { return uri == orbit; };

  for (std::size_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(w.kill_showing(on_orbit)) << i;
    EXPECT_TRUE(w.app.wait_log("site web process crashed: loading its page again", 3s, i)) << i;
    ASSERT_TRUE(w.app.wait_log("loaded " + orbit, 3s, i + 1)) << i;
    if (i == 1) maximise_and_restore(w.app, window, "bar-after-site-killed");
  }
  // The fourth time in a minute: the app's own page, and nothing more by itself.
  ASSERT_TRUE(w.kill_showing(on_orbit));
  ASSERT_TRUE(w.app.wait_log("site web process crashed: showing the stopped page", 3s));
  ASSERT_TRUE(w.app.wait_log("loaded kesa-ui://localhost/stopped.html", 5s));
  const auto stopped = screen_until(w.app.folder(), "stopped", [&](const Screen& s) {
    return card_look(s, client_area(window)).lime.has_value();
  });
  ASSERT_TRUE(stopped);
  EXPECT_EQ(std::ranges::count(w.app.log(), "loaded " + orbit), 4);

  const auto client = client_area(window);
  click(client, client.width / 2, *card_look(*stopped, client).lime - client.y);
  EXPECT_TRUE(w.app.wait_log("loaded " + orbit, 5s, 5));
  // Counted afresh: the next end is reloaded again.
  ASSERT_TRUE(w.kill_showing(on_orbit));
  EXPECT_TRUE(w.app.wait_log("loaded " + orbit, 3s, 6));
}

TEST(Recovery, TheTitleBarComesBackAfterItsProcessIsKilledAndPastTheLimitTheNativeStripWorks) {
  site().reset();
  Watched w("bar-killed");
  const auto window = w.app.ready_in_front();
  for (std::size_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(w.kill_showing(is_bar)) << i;
    ASSERT_TRUE(w.app.wait_log("bar loaded", 2s, i + 1)) << i;
    if (i == 1) maximise_and_restore(w.app, window, "bar-back");
  }
  ASSERT_TRUE(w.kill_showing(is_bar));
  ASSERT_TRUE(w.app.wait_log("bar web process crashed: the native strip stands in", 3s));
  maximise_and_restore(w.app, window, "native-strip");
  EXPECT_EQ(std::ranges::count(w.app.log(), std::string("bar loaded")), 4);
}

TEST(Recovery, APageThatAllocatesPastTheMemoryLimitIsStoppedAndRecoveredWithTheMemoryReason) {
  site().reset();
  site().serve("/hog",
               "<!doctype html><meta charset=utf-8><body style='background:#e0e4ea'><script>"
               "const kept = []; setInterval(() => { const a = new Uint8Array(20 << 20); a.fill(1); kept.push(a); }, 50);"
               "</script>",
               "text/html; charset=utf-8");
  App app(App::Options{.name = "hog", .env = {{"KESA_TEST_MEMORY_LIMIT_MB", "400"}}, .args = {"kesa://open/hog"}});
  app.wait_ready();
  ASSERT_TRUE(app.wait_log("site web process went over its memory limit: loading its page again", 20s));
  EXPECT_TRUE(app.wait_log("loaded " + origin() + "/hog", 5s, 2));
  // It keeps growing: past the limit of reloads, the app's own page, with the memory reason.
  ASSERT_TRUE(app.wait_log("site web process went over its memory limit: showing the stopped page", 40s));
  EXPECT_TRUE(app.wait_log("loaded kesa-ui://localhost/stopped.html", 5s));
}

TEST(Recovery, ASiteThatDoesNotAnswerShowsThatKesaIsStillConnecting) {
  site().reset();
  site().fault("/", {{"stall", "headers"}});
  const auto launched = std::chrono::steady_clock::now();
  App app("slow");
  const auto window = app.window();
  ASSERT_FALSE(window.empty());
  const auto client = client_area(window);
  // Below the first screen's mark, in the middle of the site's area.
  const Rect note{client.x + client.width / 2 - 120, client.y + BAR + (client.height - BAR) / 2 + 45, 240, 40};
  const auto early = grab(app.folder(), "early");
  if (std::chrono::steady_clock::now() - launched < 3s) {
    EXPECT_EQ(bright_pixels(early, note, 100), 0);
  }
  EXPECT_TRUE(screen_until(app.folder(), "still-connecting", [&](const Screen& s) {
    return bright_pixels(s, note, 100) > 30;
  }, 10s));
  site().reset();  // the stalled answer ends
}

// The process's state letter and parent, from /proc; none once it is gone.
std::optional<std::pair<char, pid_t>> stat_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return std::pair{state, parent};
}

// Every process started under `root`, and `root`.
std::set<pid_t> process_tree(pid_t root) {
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      const auto stat = stat_of(pid);
      if (stat && tree.contains(stat->second) && tree.insert(pid).second) grew = true;
    }
  }
  return tree;
}

bool gone(pid_t pid) {
  const auto stat = stat_of(pid);
  return !stat || stat->first == 'Z' || stat->first == 'X';
}

TEST(Recovery, APageInAnEndlessLoopGetsTheCardALinkGetsPastItAndClosingEndsEveryProcess) {
  site().reset();
  site().serve("/loop",
               "<!doctype html><meta charset=utf-8><body style='background:#e0e4ea'><script>"
               "addEventListener('load', () => setTimeout(() => { for (;;) {} }, 300));</script>",
               "text/html; charset=utf-8");
  const std::string asked = "site web process is not responding: asking the user";
  App app(App::Options{.name = "loop", .args = {"kesa://open/loop"}});
  const auto window = app.ready_in_front();
  ASSERT_TRUE(app.wait_log("loaded " + origin() + "/loop"));
  const auto looping = std::chrono::steady_clock::now();
  ASSERT_TRUE(app.wait_log(asked, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - looping, 8s);
  // Drawn by the app above the stuck page: its lime "Reload" right of the middle.
  const auto client = client_area(window);
  std::optional<int> reload;
  EXPECT_TRUE(screen_until(app.folder(), "not-responding", [&](const Screen& s) {
    reload = card_look(s, client, client.width / 2 + 40, client.width / 2 + 100).lime;
    return reload.has_value();
  }));
  // "Reload" ends the stuck process and loads the page again, in a new one.
  if (reload) {
    click(client, client.width / 2 + 70, *reload - client.y);
    EXPECT_TRUE(app.wait_log("site web process was ended by the app", 3s));
    EXPECT_TRUE(app.wait_log("loaded " + origin() + "/loop", 3s, 2));
    ASSERT_TRUE(app.wait_log(asked, 10s, 2));
  }

  // A link gets past the stuck page.
  const auto linked = std::chrono::steady_clock::now();
  EXPECT_EQ(app.start_later({"kesa://open/games"}), 0);
  EXPECT_TRUE(app.wait_log("loaded " + origin() + "/games", 3s));
  EXPECT_LT(std::chrono::steady_clock::now() - linked, 4s);

  // Stuck again, then closed by the title bar's button: nothing of Kesa stays.
  EXPECT_EQ(app.start_later({"kesa://open/loop"}), 0);
  ASSERT_TRUE(app.wait_log(asked, 12s, 3));
  const auto tree = process_tree(app.pid());
  EXPECT_GE(tree.size(), 3u) << "the app, its web processes and its network process";
  Rect area;
  const auto spans = buttons_shown(app, window, "close", area);
  ASSERT_TRUE(spans);
  click(area, ((*spans)[2].first + (*spans)[2].second) / 2 - area.x, BAR / 2);
  EXPECT_TRUE(until([&] { return std::ranges::all_of(tree, gone); }, 2s));
  for (const pid_t pid : tree) EXPECT_TRUE(gone(pid)) << pid << " still runs";
}

// A page waiting in alert() waits for the user, and is not stuck; once answered, its loop is.
TEST(Recovery, APageInAScriptDialogIsNotTakenForAHang) {
  site().reset();
  site().serve("/dialog",
               "<!doctype html><meta charset=utf-8><body style='background:#e0e4ea'><script>"
               "addEventListener('load', () => setTimeout(() => { alert('Your turn'); for (;;) {} }, 300));</script>",
               "text/html; charset=utf-8");
  const std::string asked = "site web process is not responding: asking the user";
  App app(App::Options{.name = "dialog", .args = {"kesa://open/dialog"}});
  app.ready_in_front();
  ASSERT_TRUE(app.wait_log("loaded " + origin() + "/dialog"));
  EXPECT_FALSE(app.wait_log(asked, 10s)) << "a page in its dialog was taken for a hang";
  // The engine's dialog closes on Escape.
  run("xdotool key Escape");
  EXPECT_TRUE(app.wait_log(asked, 12s));
}

// Hands `args` to the running copy at once, as a later copy does once it has started: a later
// copy's own start can take longer than the first seconds of a hang on a busy machine.
bool hand_over_now(const std::vector<std::string>& args) {
  // Where the copies of this display meet: the runtime folder, the app id and the display.
  std::string display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  if (const auto dot = display.rfind('.'); dot != std::string::npos && dot > display.rfind(':')) display.resize(dot);
  for (auto& c : display) c = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
  const auto socket = shell_test::runtime_folder() / std::string(config::APP_ID) / ("instance-" + display + ".socket");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const std::string text = shell::encode_hand_over({.args = args, .cwd = "/"});
  char taken = 0;
  pollfd p{fd, POLLIN, 0};
  const bool done = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()) &&
                    ::shutdown(fd, SHUT_WR) == 0 && ::poll(&p, 1, 10'000) == 1 && ::read(fd, &taken, 1) == 1 &&
                    taken == 'k';
  ::close(fd);
  return done;
}

// A link handed over in the first second of a hang, before anything has noticed it, loads the
// asked page in a new process: it is not queued behind the stuck one.
TEST(Recovery, ALinkInTheFirstSecondOfAHangLoadsTheAskedPage) {
  site().reset();
  site().serve("/looping", "", "text/plain");
  site().serve("/loop-soon",
               "<!doctype html><meta charset=utf-8><body style='background:#e0e4ea'><script>"
               "addEventListener('load', () => setTimeout(() => {"
               " const x = new XMLHttpRequest(); x.open('GET', '/looping', false); x.send(); for (;;) {} }, 300));"
               "</script>",
               "text/html; charset=utf-8");
  App app(App::Options{.name = "loop-soon", .args = {"kesa://open/loop-soon"}});
  app.wait_ready();
  ASSERT_TRUE(app.wait_log("loaded " + origin() + "/loop-soon"));
  ASSERT_TRUE(site().wait_for_request("/looping"));
  const auto linked = std::chrono::steady_clock::now();
  ASSERT_TRUE(hand_over_now({KESA_APP_PATH, "kesa://open/games"}));
  EXPECT_TRUE(app.wait_log("loaded " + origin() + "/games", 6s)) << "the link was lost in the stuck page";
  EXPECT_LT(std::chrono::steady_clock::now() - linked, 6s);
  EXPECT_TRUE(app.wait_log("site web process was ended by the app", 1s));
  EXPECT_EQ(std::ranges::count(app.log(), "site web process is not responding: asking the user"), 0);
}

}  // namespace
}  // namespace kesa::e2e
#endif
