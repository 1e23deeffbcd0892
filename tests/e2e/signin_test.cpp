// Signing in through the browser and links of the app's own scheme, as a user meets them: the
// real binary, the demo site, and a stand-in for the desktop's browser.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "e2e.h"
#include "main/config.h"

namespace kesa::e2e {
namespace {

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- The browser stand-in ----

// Records every address; for the sign-in page it plays the user: it waits for the test's word,
// completes the sign-in on the demo site just after one of the app's claims, then follows the
// page's "Open Kesa app" link by starting `kesa kesa://signin`, as a browser does.
std::string browser(const std::filesystem::path& folder) {
  return "#!/usr/bin/env python3\n"
         "import json, os, subprocess, sys, time, urllib.request\n"
         "FOLDER = " + nlohmann::json(folder.string()).dump() + "\n"
         "CONTROL = 'http://127.0.0.1:" + std::to_string(site().control_port()) + "'\n"
         "KESA = " + nlohmann::json(std::string(KESA_APP_PATH)).dump() + "\n"
         R"py(# Detached from the app's output, which the test reads to its end.
null = os.open(os.devnull, os.O_RDWR)
for fd in (0, 1, 2):
    os.dup2(null, fd)
url = sys.argv[1]
with open(FOLDER + '/opened.txt', 'a') as f:
    f.write(url + '\n')
if '/app/signin?c=' not in url or os.path.exists(FOLDER + '/browser.json'):
    sys.exit(0)

def control(method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    with urllib.request.urlopen(urllib.request.Request(CONTROL + path, data=data, method=method), timeout=30) as r:
        return json.loads(r.read() or b'null')

end = time.monotonic() + 60
while not os.path.exists(FOLDER + '/go'):
    if time.monotonic() > end:
        sys.exit(0)
    time.sleep(0.02)
since = len(control('GET', '/__control/requests?since=0'))
control('GET', '/__control/wait?path=/api/app/claim&since=%d&timeout=10' % since)
time.sleep(0.1)
control('POST', '/__control/signin', {'action': 'complete', 'challenge': url.split('c=', 1)[1]})
linked = time.time()
code = subprocess.call([KESA, 'kesa://signin'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
with open(FOLDER + '/browser.json', 'w') as f:
    json.dump({'linked': linked, 'code': code}, f)
)py";
}

// The requests to a path (with or without a query), oldest first.
std::vector<nlohmann::json> requests_to(const std::string& path, std::size_t since = 0) {
  std::vector<nlohmann::json> out;
  for (auto& r : site().requests(since)) {
    const std::string p = r["path"];
    if (p == path || p.starts_with(path + "?")) out.push_back(r);
  }
  return out;
}

// A page with a big "Sign in" link at a known place; the page is light, under the card's scrim.
constexpr const char* PAGE = R"html(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: #e0e4ea; }
a { position: absolute; left: 20px; top: 20px; width: 200px; height: 80px; display: block; background: #5b6cff; }
</style></head><body><a id="signin" href="/app/signin">Sign in</a></body></html>)html";

class SignIn : public ::testing::Test {
 protected:
  void SetUp() override { site().reset(); }

  std::unique_ptr<App> start(std::vector<std::string> args = {}, std::filesystem::path folder = {}) {
    if (folder.empty()) folder = shell_test::fresh_folder("signin");
    auto app = std::make_unique<App>(App::Options{.args = std::move(args), .folder = folder, .opener = browser(folder)});
    window_ = app->ready_in_front();
    client_ = client_area(window_);
    return app;
  }

  std::optional<CardLook> card_until(const App& app, const std::string& name, const std::function<bool(const CardLook&)>& done,
                                     std::chrono::milliseconds bound = 10s) {
    std::optional<CardLook> found;
    screen_until(app.folder(), name, [&](const Screen& s) {
      auto l = card_look(s, client_);
      if (done(l)) found = l;
      return found.has_value();
    }, bound);
    return found;
  }

  std::string window_;
  Rect client_;
};

TEST_F(SignIn, ThroughTheBrowserComesBackSignedInOnThePageAndStaysSignedInAfterARestart) {
  // The first registration goes unanswered for a moment: long enough to see the first card.
  site().fault("/api/app/start", {{"stall", "headers"}, {"stall_seconds", 5}, {"times", 1}});
  auto app = start({"kesa://open/games/orbit"});
  ASSERT_TRUE(app->wait_log("loaded " + origin() + "/games/orbit"));

  // The site's own "Sign in" button, at the right of its header.
  const auto shot = grab(app->folder(), "orbit");
  std::optional<std::pair<int, int>> button;
  for (int y = client_.y + BAR; y < client_.y + BAR + 70 && !button; ++y) {
    for (int x = client_.x + client_.width - 1; x > client_.x + client_.width / 2 && !button; --x) {
      if (shell_test::near(shot.at(x, y), {0x5b, 0x6c, 0xff}, 10)) button = std::pair{x - 20, y + 8};
    }
  }
  ASSERT_TRUE(button) << "no Sign in button";
  click({0, 0, 0, 0}, button->first, button->second);

  // "Opening your browser": one outlined button (Cancel); then "Finish in your browser": two.
  EXPECT_TRUE(card_until(*app, "starting", [](const CardLook& l) { return l.ghost_buttons() == 1 && !l.lime; }));
  EXPECT_TRUE(card_until(*app, "waiting", [](const CardLook& l) { return l.ghost_buttons() == 2 && !l.lime; }));

  // The browser got the sign-in page with the challenge the site registered.
  ASSERT_TRUE(until([&] { return !app->opened().empty(); }));
  const std::string page = app->opened().at(0);
  const std::string prefix = origin() + "/app/signin?c=";
  ASSERT_TRUE(page.starts_with(prefix)) << page;
  const std::string challenge = page.substr(prefix.size());
  EXPECT_EQ(challenge.size(), 43u);
  const auto registered = requests_to("/api/app/start");
  ASSERT_EQ(registered.size(), 2u);  // the stalled one, then the one answered
  EXPECT_EQ(nlohmann::json::parse(registered.back()["body"].get<std::string>())["code"], challenge);

  // The user goes to the browser; the window is put away meanwhile.
  run("xdotool windowminimize --sync " + window_);
  std::ofstream(app->folder() / "go") << "go";
  ASSERT_TRUE(until([&] { return std::filesystem::exists(app->folder() / "browser.json"); }, 30s));
  const auto browser_run = nlohmann::json::parse(read(app->folder() / "browser.json"));
  EXPECT_EQ(browser_run["code"], 0) << "the copy started by the link";
  EXPECT_EQ(managed_windows(), 1);

  // The ticket is claimed within a second of the link, not at the end of the 2-second wait.
  ASSERT_TRUE(site().wait_for_request("/app/finish", 10s));
  const auto linked = browser_run["linked"].get<double>();
  std::optional<double> claimed;
  for (const auto& r : requests_to("/api/app/claim")) {
    if (r["time"].get<double>() > linked) {
      claimed = r["time"].get<double>();
      break;
    }
  }
  ASSERT_TRUE(claimed);
  // Measured from the copy's first log line: loading a GTK program on a busy machine is not the
  // app's to speed up.
  std::optional<double> copy_started;
  std::ifstream log(app->folder() / "share" / std::string(config::APP_ID) / "kesa.log");
  for (std::string line; std::getline(log, line);) {
    const double at = std::stod(line.substr(0, line.find(' ')));
    if (at >= linked - 0.01 && line.ends_with(" start 0.3.4 on linux") && !copy_started) copy_started = at;
  }
  ASSERT_TRUE(copy_started);
  EXPECT_LT(*claimed - *copy_started, 1.0) << "started by the link " << *copy_started - linked << " s after it";

  // Back on the Orbit page, signed in, the window in front with the focus.
  const auto finish = requests_to("/app/finish").at(0)["path"].get<std::string>();
  EXPECT_TRUE(finish.ends_with("&to=%2Fgames%2Forbit")) << finish;
  EXPECT_TRUE(until([&] {
    for (const auto& r : requests_to("/games/orbit")) {
      const auto cookie = r["headers"].value("cookie", "");
      if (cookie.find("kesa_session=") != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_TRUE(until([&] { return run("xdotool getactivewindow") == std::to_string(std::stoul(window_, nullptr, 0)); }));
  EXPECT_EQ(wm_state(window_).find("HIDDEN"), std::string::npos);
  EXPECT_TRUE(card_until(*app, "signed-in", [](const CardLook& l) { return l.lines.empty() && !l.lime; }));

  // A cookie without a lifetime, set by a page of the site.
  site().serve("/plain", "<!doctype html><script>document.cookie = 'plain=1; path=/';</script>", "text/html");
  ASSERT_EQ(app->start_later({"kesa://open/plain"}), 0);
  ASSERT_TRUE(app->wait_log("loaded " + origin() + "/plain"));
  ASSERT_EQ(app->start_later({"kesa://open/"}), 0);
  ASSERT_TRUE(until([&] {
    for (const auto& r : requests_to("/")) {
      if (r["headers"].value("cookie", "").find("plain=1") != std::string::npos) return true;
    }
    return false;
  })) << "the page's own cookie was never sent";

  // Closed and started again on the same folders: signed in without a new sign-in; the cookie
  // without a lifetime is gone.
  const auto folder = app->folder();
  const auto session = [&](const std::string& cookie) {
    const auto at = cookie.find("kesa_session=");
    return at == std::string::npos ? std::string() : cookie.substr(at, cookie.find(';', at) - at);
  };
  std::string before;
  for (const auto& r : requests_to("/games/orbit")) before = session(r["headers"].value("cookie", ""));
  app.reset();
  // The stored sign-in is for this user's eyes only.
  const auto store = folder / "share" / std::string(config::APP_ID) / "webkit";
  EXPECT_EQ(std::filesystem::status(store).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  const auto since = site().requests().size();
  app = start({}, folder);
  const auto first = site().wait_for_request("/", 20s, since);
  ASSERT_TRUE(first);
  const auto cookie = (*first)["headers"].value("cookie", "");
  EXPECT_EQ(session(cookie), before);
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(cookie.find("plain=1"), std::string::npos) << cookie;
  EXPECT_EQ(requests_to("/api/app/start", since).size(), 0u);
}

TEST_F(SignIn, CloseOnTheWaitingCardEndsIt) {
  site().serve("/", PAGE, "text/html; charset=utf-8");
  auto app = start();
  click(client_, 120, BAR + 60);
  const auto waiting = card_until(*app, "waiting", [](const CardLook& l) { return l.ghost_buttons() == 2; });
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(site().wait_for_request("/api/app/claim", 10s));
  click({0, 0, 0, 0}, client_.x + client_.width / 2, waiting->last_ghost());
  EXPECT_TRUE(card_until(*app, "closed", [](const CardLook& l) { return l.lines.empty() && !l.lime; }));
  // No claim goes out any more: the next would have come within 2 seconds.
  EXPECT_FALSE(site().wait_for_request("/api/app/claim", 4s, site().requests().size()));
}

TEST_F(SignIn, AnUnreachableSiteShowsTheOfflineCardAndTryAgainWorksOnceItIsBack) {
  site().serve("/", PAGE, "text/html; charset=utf-8");
  auto app = start();
  site().go_away();
  click(client_, 120, BAR + 60);
  // Three attempts a second apart, then "Can't reach Kesa": "Try again" (lime) and "Close".
  const auto offline = card_until(*app, "offline", [](const CardLook& l) { return l.lime && l.ghost_buttons() == 1; },
                                  20s);
  ASSERT_TRUE(offline);
  EXPECT_TRUE(app->opened().empty());
  site().come_back();
  click({0, 0, 0, 0}, client_.x + client_.width / 2, *offline->lime);
  EXPECT_TRUE(card_until(*app, "waiting", [](const CardLook& l) { return l.ghost_buttons() == 2 && !l.lime; }));
  ASSERT_TRUE(until([&] { return !app->opened().empty(); }));
  const auto registered = requests_to("/api/app/start");
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(app->opened().at(0),
            origin() + "/app/signin?c=" +
                nlohmann::json::parse(registered[0]["body"].get<std::string>())["code"].get<std::string>());
}

// ---- Links ----

TEST(DeepLink, ARunningMinimisedCopyShowsTheLinkedPageAndRefusesTheOthers) {
  site().reset();
  App app;
  const auto window = app.ready_in_front();
  run("xdotool windowminimize --sync " + window);
  // As a launcher starts it: with its startup id, whose time the running copy takes over as
  // the time of the user's last action, which the window manager weighs against focus stealing.
  // The X server's time is the system's monotonic clock in milliseconds.
  const auto now = std::to_string(static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count()));
  ASSERT_EQ(app.start_later({"kesa://open/games/orbit"}, 15s, {{"DESKTOP_STARTUP_ID", "kesa-e2e-42_TIME" + now}}), 0);
  EXPECT_TRUE(until([&] { return run("xprop -id " + window + " _NET_WM_USER_TIME").ends_with("= " + now); }));
  EXPECT_TRUE(app.wait_log("loaded " + origin() + "/games/orbit"));
  EXPECT_TRUE(until([&] { return wm_state(window).find("HIDDEN") == std::string::npos; }));
  EXPECT_TRUE(until([&] { return run("xdotool getactivewindow") == std::to_string(std::stoul(window, nullptr, 0)); }));

  // Only the window's place changes.
  const auto loads = [&] {
    std::size_t n = 0;
    for (const auto& l : app.log()) n += l.starts_with("loaded ") ? 1 : 0;
    return n;
  };
  const auto loaded = loads();
  const auto since = site().requests().size();
  for (const std::string link : {"kesa://open/app/native/update-now", "kesa://open//example.localhost/"}) {
    run("xdotool windowminimize --sync " + window);
    ASSERT_EQ(app.start_later({link}), 0) << link;
    EXPECT_TRUE(until([&] { return wm_state(window).find("HIDDEN") == std::string::npos; })) << link;
  }
  // A last link that loads a page, so whatever the two did has happened by then.
  ASSERT_EQ(app.start_later({"kesa://open/long"}), 0);
  ASSERT_TRUE(app.wait_log("loaded " + origin() + "/long"));
  EXPECT_EQ(loads(), loaded + 1);
  for (const auto& r : site().requests(since)) EXPECT_EQ(r["path"], "/long");
  EXPECT_TRUE(app.opened().empty());
  EXPECT_EQ(managed_windows(), 1);
}

TEST(DeepLink, WithNoCopyRunningTheLinkIsTheFirstPage) {
  site().reset();
  App app(App::Options{.args = {"kesa://open/long"}});
  app.wait_ready();
  ASSERT_TRUE(app.wait_log("loaded " + origin() + "/long"));
  EXPECT_FALSE(std::ranges::count(app.log(), "loaded " + origin() + "/"));
  EXPECT_TRUE(requests_to("/").empty());
}

TEST(DeepLink, TenCopiesAtOnceHandOverToTheOneWindow) {
  site().reset();
  std::vector<std::string> pages;
  for (int i = 0; i < 10; ++i) {
    pages.push_back(origin() + "/p" + std::to_string(i));
    site().serve("/p" + std::to_string(i), "<!doctype html><title>p</title>", "text/html");
  }
  App app;
  app.ready_in_front();
  std::vector<std::future<std::optional<int>>> copies;
  for (int i = 0; i < 10; ++i) {
    copies.push_back(std::async(std::launch::async, [&app, i] { return app.start_later({"kesa://open/p" + std::to_string(i)}); }));
  }
  for (auto& c : copies) EXPECT_EQ(c.get(), 0);
  EXPECT_EQ(managed_windows(), 1);
  // Every copy's link was handed over before it ended: the last page asked for loads last.
  const auto last_loaded = [&] {
    std::string last;
    for (const auto& l : app.log()) {
      if (l.starts_with("loaded ")) last = l.substr(7);
    }
    return last;
  };
  ASSERT_TRUE(until([&] { return std::ranges::count(pages, last_loaded()) == 1; }));
  // Each copy wrote its first line and nothing more; one set-up in all.
  const auto log = app.log();
  EXPECT_EQ(std::ranges::count(log, "start 0.3.4 on linux"), 11);
  EXPECT_EQ(std::ranges::count(log, "setting up"), 1);
}

}  // namespace
}  // namespace kesa::e2e
