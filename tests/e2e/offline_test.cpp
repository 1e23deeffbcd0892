// When the site cannot be reached: the offline page, and the way back by itself; the failures
// that must never lead there. And the full-screen keys after pages that try to keep every key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "e2e.h"
#include "main/config.h"
#include "nav/nav.h"

namespace kesa::e2e {
namespace {

const std::string OFFLINE_LOADED = "loaded " + std::string(config::LOCAL_ORIGIN) + "/offline.html";
// The page that shows a failure nothing else replaces.
const std::string FAILED_LOADED = "loaded " + std::string(config::LOCAL_ORIGIN) + "/failed.html";

std::uint16_t site_port() { return static_cast<std::uint16_t>(std::stoi(origin().substr(origin().rfind(':') + 1))); }

// The log's lines with their times, in milliseconds since the epoch.
std::vector<std::pair<long long, std::string>> timed_log(const App& app) {
  std::vector<std::pair<long long, std::string>> lines;
  std::ifstream in(app.folder() / "share" / std::string(config::APP_ID) / "kesa.log");
  for (std::string line; std::getline(in, line);) {
    const auto dot = line.find('.'), space = line.find(' ');
    if (dot == std::string::npos || space == std::string::npos || dot > space) continue;
    lines.emplace_back(std::stoll(line.substr(0, dot)) * 1000 + std::stoll(line.substr(dot + 1, space - dot - 1)),
                       line.substr(space + 1));
  }
  return lines;
}

long long time_of(const App& app, const std::string& prefix) {
  for (const auto& [t, m] : timed_log(app)) {
    if (m.starts_with(prefix)) return t;
  }
  return -1;
}

std::vector<std::string> failures(const App& app) {
  std::vector<std::string> out;
  for (const auto& l : app.log()) {
    if (l.starts_with("page failed: ")) out.push_back(l);
  }
  return out;
}

// Big targets at known places of the site view.
std::string page(const std::string& body) {
  return R"html(<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: #101820; }
a, button, iframe { position: absolute; width: 180px; height: 90px; display: block; border: 0;
  background: #203040; color: #8ab4ff; font: 14px sans-serif; }
</style></head><body>)html" +
         body + "</body></html>";
}

struct Target {
  int x, y;  // the middle of a target, in the page
};
constexpr Target FIRST{110, 165}, SECOND{310, 165}, THIRD{510, 165};
void press_at(const std::string& window, Target t) { click(client_area(window), t.x, t.y + BAR); }
const std::string AT_FIRST = "left:20px;top:120px", AT_SECOND = "left:220px;top:120px", AT_THIRD = "left:420px;top:120px";

class Offline : public ::testing::Test {
 protected:
  void SetUp() override { site().reset(); }
  void TearDown() override { site().come_back(); }
  void press(const std::string& window, Target t) { press_at(window, t); }
};

TEST_F(Offline, AStartWithoutTheSiteShowsTheOfflinePageAndItReturnsWhenTheSiteIsBack) {
  site().go_away();
  App app;
  ASSERT_TRUE(app.wait_log(OFFLINE_LOADED));
  // The goal is 2 s from "loading the site"; most of that is the engine starting its
  // processes, which a busy machine stretches, so the test holds the app's own part to it.
  const auto failed_at = time_of(app, "page failed: "), shown_at = time_of(app, OFFLINE_LOADED);
  const auto start = time_of(app, "loading the site");
  EXPECT_LE(shown_at - failed_at, 2000) << "ms from the failure to the offline page";
  EXPECT_LE(shown_at - start, 6000) << "ms from loading the site to the offline page";
  std::printf("offline page %lld ms after loading the site (%lld ms after the failure)\n", shown_at - start,
              shown_at - failed_at);
  EXPECT_EQ(failures(app), std::vector<std::string>{"page failed: WebView2 error 12"});

  site().come_back();
  // The page checks every 5 s.
  ASSERT_TRUE(app.wait_log("loaded " + origin() + "/", 15s));
  const auto seen = site().requests();
  EXPECT_TRUE(std::ranges::any_of(seen, [](const auto& r) { return r["path"] == "/"; }));
}

TEST_F(Offline, AClickWhileTheSiteIsDownShowsTheOfflinePageThatReturnsToTheClickedPage) {
  site().serve("/", page("<a style='" + AT_FIRST + "' href='/games/orbit?from=link#play'>orbit</a>"),
               "text/html; charset=utf-8");
  App app;
  const auto window = app.ready_in_front();
  site().go_away();
  press(window, FIRST);
  ASSERT_TRUE(app.wait_log(OFFLINE_LOADED));
  const auto failed = failures(app);
  ASSERT_EQ(failed.size(), 1u);
  // Refused at once, or cut off with the connection the site had open.
  EXPECT_TRUE(failed[0] == "page failed: WebView2 error 12" || failed[0] == "page failed: WebView2 error 10") << failed[0];

  site().come_back();
  const auto back = site().wait_for_request("/games/orbit", 15s);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["path"], "/games/orbit?from=link");
  EXPECT_TRUE(app.wait_log("loaded " + origin() + "/games/orbit"));
}

TEST_F(Offline, APageThatNeverAnswersShowsTheOfflinePageAfterTheTimeOut) {
  site().serve("/", page("<a style='" + AT_FIRST + "' href='/games/blocks'>blocks</a>"), "text/html; charset=utf-8");
  site().fault("/games/blocks", {{"stall", "headers"}});
  App app;
  const auto window = app.ready_in_front();
  press(window, FIRST);
  ASSERT_TRUE(site().wait_for_request("/games/blocks"));
  // The engine waits for ever; the app gives up after 30 s.
  ASSERT_TRUE(app.wait_log(OFFLINE_LOADED, 45s));
  EXPECT_EQ(failures(app), std::vector<std::string>{"page failed: WebView2 error 7"});
  site().fault("/games/blocks", nlohmann::json::object());
  EXPECT_TRUE(app.wait_log("loaded " + origin() + "/games/blocks", 15s));
}

TEST_F(Offline, AnHttpErrorAPaymentPageThatCannotBeResolvedAndAFrameOfADownHostShowNoOfflinePage) {
  const std::string payment = "https://" + std::string(nav::PAYMENT_HOSTS[0]) + "/pay/session";
  // The error answer carries the link to the payment page.
  site().fault("/games/blocks", {{"status", 503},
                                 {"body", page("<a style='" + AT_FIRST + "' href='" + payment + "'>pay</a>")},
                                 {"content_type", "text/html; charset=utf-8"}});
  const shell_test::ClosedPort down;
  site().serve("/",
               page("<a style='" + AT_THIRD + "' href='/games/blocks'>blocks</a><iframe style='" + AT_SECOND +
                    "' src='https://" + std::string(config::SITE_HOST) + ":" + std::to_string(down.port()) +
                    "/play'></iframe>"),
               "text/html; charset=utf-8");
  App app;
  const auto window = app.ready_in_front();
  // The frame failed with the page loaded: nothing of the view failed.
  EXPECT_TRUE(failures(app).empty());
  // An error answer is a page the site chose to show.
  press(window, THIRD);
  ASSERT_TRUE(app.wait_log("loaded " + origin() + "/games/blocks"));
  EXPECT_TRUE(failures(app).empty());
  EXPECT_FALSE(app.wait_log(OFFLINE_LOADED, 0s));

  press(window, FIRST);
  ASSERT_TRUE(app.wait_log("page failed: WebView2 error 13"));
  // The switch would have been posted at the failure; nothing came of it.
  EXPECT_FALSE(app.wait_log(OFFLINE_LOADED, 3s));
  // What happened is on the screen: the page is gone, the failure's text drawn on dark.
  EXPECT_TRUE(app.wait_log(FAILED_LOADED));
  const auto client = client_area(window);
  const Rect view{client.x, client.y + BAR, client.width, client.height - BAR};
  EXPECT_TRUE(screen_until(app.folder(), "payment-failed", [&](const Screen& s) {
    return shell_test::near(s.at(client.x + FIRST.x, client.y + BAR + FIRST.y), {0x0B, 0x0C, 0x0F}) &&
           bright_pixels(s, view) > 200;
  }));
}

TEST_F(Offline, TheSiteWithACertificateTheAppDoesNotTrustNeverShowsTheOfflinePage) {
  // A certificate of the site's own name that nothing trusts, on the site's own address.
  const auto folder = shell_test::fresh_folder("untrusted");
  run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + std::string(config::SITE_HOST) +
      " -addext subjectAltName=DNS:" + std::string(config::SITE_HOST) + " -keyout " + (folder / "key.pem").string() +
      " -out " + (folder / "cert.pem").string() + " 2>/dev/null");
  ASSERT_TRUE(std::filesystem::exists(folder / "cert.pem"));
  site().go_away();
  test::DemoSite untrusted(
      {.port = site_port(),
       .extra_args = {"--cert", (folder / "cert.pem").string(), "--key", (folder / "key.pem").string()}});
  App app;
  // A busy machine stretches the engine's start; the failure itself comes at the handshake.
  ASSERT_TRUE(app.wait_log("page failed: WebView2 error ", 60s));
  std::printf("failed %lld ms after loading the site\n", time_of(app, "page failed: ") - time_of(app, "loading the site"));
  const auto failed = failures(app);
  ASSERT_EQ(failed.size(), 1u);
  const int status = std::stoi(failed[0].substr(std::string("page failed: WebView2 error ").size()));
  EXPECT_TRUE(status == 1 || status == 2 || status == 4 || status == 5) << "status " << status;
  EXPECT_TRUE(app.wait_log(FAILED_LOADED));
  EXPECT_FALSE(app.wait_log(OFFLINE_LOADED, 2s));
}

// ---- Keys after pages that try to keep them ----

TEST(Keys, FullScreenKeysReachTheAppAfterAMissingBridgeAFocusedFrameAndAPageThatKeepsEveryKey) {
  site().reset();
  const std::string keep_keys =
      "for (const t of [window, document]) for (const k of ['keydown', 'keypress', 'keyup'])"
      " t.addEventListener(k, e => { e.preventDefault(); e.stopPropagation(); }, true);";
  site().serve("/frame", "<!doctype html><body style='margin:0;background:#304050'><input id=i style='width:100%;height:80px'>"
                         "<script>" + keep_keys + "</script></body>", "text/html; charset=utf-8");
  site().serve("/",
               page("<button style='" + AT_FIRST + "' onclick='commands()'>commands</button>"
                    "<iframe style='" + AT_SECOND + "' src='/frame'></iframe>"
                    "<button style='" + AT_THIRD + "'>focus</button><script>" + keep_keys +
                    WINDOW_COMMANDS_SCRIPT + "</script>"),
               "text/html; charset=utf-8");
  App app;
  const auto window = app.ready_in_front();
  int on = 0, off = 0;
  const auto toggle = [&](const std::string& keys, const char* where) {
    run("xdotool key " + keys);
    const bool entering = on == off;
    ASSERT_TRUE(entering ? app.wait_log("full screen on", 8s, ++on) : app.wait_log("full screen off", 8s, ++off))
        << keys << " " << where;
    // Back to the size the clicks below are placed for before the next step.
    ASSERT_TRUE(until([&] { return (wm_state(window).find("FULLSCREEN") != std::string::npos) == entering; }));
  };

  press_at(window, FIRST);
  ASSERT_TRUE(site().wait_for_request("/report"));
  toggle("F11", "after the missing bridge");
  toggle("F11", "after the missing bridge");
  toggle("alt+Return", "after the missing bridge");
  toggle("alt+Return", "after the missing bridge");

  press_at(window, SECOND);  // into the frame's field
  toggle("F11", "in the frame");
  toggle("F11", "in the frame");
  toggle("alt+Return", "in the frame");
  toggle("alt+Return", "in the frame");

  press_at(window, THIRD);
  run("xdotool type --delay 20 abc");
  toggle("F11", "after typing");
  toggle("alt+Return", "after typing");
}

}  // namespace
}  // namespace kesa::e2e
