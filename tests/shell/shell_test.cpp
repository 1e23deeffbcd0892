// The GTK adapter under Xvfb + openbox: each case drives kesa-shell-harness and reads the
// shell's events, the test pages' reports, the test site's requests and the screen.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <gtest/gtest.h>

#include "main/config.h"
#include "shell/gtk/single_instance.h"
#include "support.h"

namespace kesa::shell_test {
namespace {

constexpr int WIDTH = 800, HEIGHT = 600, BAR = 36, SITE_HEIGHT = 540;  // 24 px of window stay bare

// "refuse" in an address stands for a page the core refuses as a top-level one (another host),
// "catch" for one it stops before its request, whatever frame asks (a command, an address past
// the length limit, mail without a gesture).
json base_config() {
  return {{"refuse", {"refuse", "catch"}},
          {"catch", {"catch"}},
          {"navigation_timeout_ms", 10000},
          {"app_id", "test.kesa.shell." + std::to_string(::getpid())}};
}

// A window with the title-bar view on top and the site view below it, both hooked.
void make_two_views(Harness& h, const std::string& site_page = "blank.html") {
  ASSERT_TRUE(h.wait_event("ready"));
  ASSERT_EQ(h.call({{"cmd", "make_window"}, {"width", WIDTH}, {"height", HEIGHT}})["ok"], true);
  ASSERT_EQ(h.call({{"cmd", "add_view"}, {"label", "bar"}, {"page", "bar.html"}, {"rect", {0, 0, WIDTH, BAR}},
                    {"focus", false}})["ok"],
            true);
  ASSERT_EQ(h.call({{"cmd", "add_view"}, {"label", "site"}, {"page", site_page},
                    {"rect", {0, BAR, WIDTH, SITE_HEIGHT}}, {"init_script", "window.__kesaInit = 1;"}})["ok"],
            true);
  ASSERT_TRUE(h.wait_event("page_load", {{"view", "bar"}, {"kind", "finished"}}));
  ASSERT_TRUE(h.wait_event("page_load", {{"view", "site"}, {"kind", "finished"}}));
}

std::optional<json> report(Harness& h, const json& fields, std::chrono::milliseconds bound = 15s) {
  return h.child().wait(
      [&](const json& l) {
        if (!Harness::matches(l, "report", json::object()) || !l["data"].is_object()) return false;
        for (const auto& [k, v] : fields.items()) {
          if (!l["data"].contains(k) || l["data"][k] != v) return false;
        }
        return true;
      },
      bound);
}

std::size_t reports(Harness& h, const json& fields) {
  return h.child().count([&](const json& l) {
    if (!Harness::matches(l, "report", json::object()) || !l["data"].is_object()) return false;
    for (const auto& [k, v] : fields.items()) {
      if (!l["data"].contains(k) || l["data"][k] != v) return false;
    }
    return true;
  });
}

// ---- Pages: rendering, navigation, load failures, the bridge, local pages ----

class Pages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { site_ = new Site(); }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(site_->port(), 0) << "the test site did not start"; }
  std::string page(const std::string& name) { return site_->origin() + "/pages/" + name; }
  void load_site(Harness& h, const std::string& name) {
    ASSERT_EQ(h.call({{"cmd", "navigate"}, {"view", "site"}, {"url", page(name)}})["ok"], true);
    ASSERT_TRUE(h.wait_event("page_load", {{"view", "site"}, {"kind", "finished"}, {"url", page(name)}}));
  }
  static Site* site_;
};
Site* Pages::site_ = nullptr;

TEST_F(Pages, TwoViewsRenderOnTheDarkWindow) {
  Harness h(base_config());
  make_two_views(h);
  load_site(h, "site.html");
  ASSERT_TRUE(report(h, {{"site", "/pages/site.html"}}));  // the https page ran: its certificate is trusted

  const auto screen = screenshot("two-views");
  ASSERT_GT(screen.width, 0);
  // Down the middle column: the bar's colour for exactly 36 rows, the site's, then the window.
  const std::array<int, 3> bar{0x30, 0x50, 0xa0}, site{0x20, 0xa0, 0x40}, dark{0x0b, 0x0c, 0x0f};
  const int x = screen.width / 2;
  int top = 0;
  while (top < screen.height && !near(screen.at(x, top), bar)) ++top;
  ASSERT_LT(top, screen.height) << "no title-bar view on screen";
  int rows = 0;
  while (near(screen.at(x, top + rows), bar)) ++rows;
  EXPECT_EQ(rows, BAR);
  EXPECT_TRUE(near(screen.at(x, top + BAR + 5), site));
  EXPECT_TRUE(near(screen.at(x, top + BAR + SITE_HEIGHT - 1), site));
  EXPECT_TRUE(near(screen.at(x, top + BAR + SITE_HEIGHT + 10), dark)) << "the window's own background";
}

TEST_F(Pages, HandlersFireWithTheirUrlsAndARefusedNavigationDoesNotLoad) {
  Harness h(base_config());
  make_two_views(h);
  load_site(h, "site.html");
  EXPECT_TRUE(h.wait_event("navigation", {{"view", "site"}, {"url", page("site.html")}, {"allowed", true}}));
  EXPECT_TRUE(h.wait_event("page_load", {{"view", "site"}, {"kind", "started"}, {"url", page("site.html")}}));
  EXPECT_TRUE(h.wait_event("navigation", {{"view", "bar"}, {"url", "kesa-ui://localhost/bar.html"}}));

  // Refused from the page itself, and by our own navigate(): neither loads.
  h.call({{"cmd", "eval"}, {"view", "site"}, {"script", "location.href = '/pages/page-refuse.html'"}});
  ASSERT_TRUE(h.wait_event("navigation", {{"view", "site"}, {"url", page("page-refuse.html")}, {"allowed", false}}));
  h.call({{"cmd", "navigate"}, {"view", "site"}, {"url", page("page-refuse.html?again")}});
  ASSERT_TRUE(h.wait_event("navigation", {{"url", page("page-refuse.html?again")}, {"allowed", false}}));
  // Mail: screened before anything happens (the engine says no frame for it).
  h.call({{"cmd", "eval"}, {"view", "site"}, {"script", "location.href = 'mailto:catch@example.com'"}});
  ASSERT_TRUE(h.wait_event("frame_navigation", {{"url", "mailto:catch@example.com"}, {"allowed", false}}));
  load_site(h, "site.html?after");
  EXPECT_EQ(reports(h, {{"site", "/pages/page-refuse.html"}}), 0u);
  EXPECT_EQ(h.count_event("page_load", {{"url", page("page-refuse.html")}}), 0u);
  // A navigation the core refused is no failure.
  EXPECT_EQ(h.count_event("navigation_completed", {{"uri", page("page-refuse.html")}}), 0u);
  EXPECT_EQ(h.count_event("navigation_completed", {{"uri", page("page-refuse.html?again")}}), 0u);
  EXPECT_EQ(h.call({{"cmd", "view"}, {"view", "site"}, {"op", "url"}})["value"], page("site.html?after"));
}

TEST_F(Pages, FramesLoadUnjudgedAndTheInitScriptRunsInTheTopFrameFirst) {
  Harness h(base_config());
  make_two_views(h);
  load_site(h, "frames.html");
  // The frame's address would be refused as a top-level page; as a frame it is only screened.
  ASSERT_TRUE(report(h, {{"frame", "/pages/frame-refuse.html"}, {"init", "undefined"}, {"top", false}}));
  EXPECT_EQ(h.count_event("frame_navigation", {{"url", page("frame-refuse.html")}, {"allowed", true}}), 1u);
  EXPECT_EQ(h.count_event("navigation", {{"url", page("frame-refuse.html")}}), 0u);
  EXPECT_TRUE(report(h, {{"site", "/pages/frames.html"}, {"init", "number"}}));
}

// A judgement belongs to one navigation: asked for again, a refused page is refused again,
// whether it was refused once its load started or before its request.
TEST_F(Pages, ARefusedAddressStaysRefusedHoweverOftenItIsAskedFor) {
  Harness h(base_config());
  make_two_views(h);
  load_site(h, "site.html");
  const auto refused = [&](const std::string& event, const std::string& url) {
    return [event, url](const json& l) { return Harness::matches(l, event, {{"url", url}, {"allowed", false}}); };
  };
  for (std::size_t n = 1; n <= 3; ++n) {
    h.call({{"cmd", "eval"}, {"view", "site"}, {"script", "location.href = '/pages/page-refuse.html'"}});
    ASSERT_TRUE(h.child().wait_nth(refused("navigation", page("page-refuse.html")), n)) << "ask " << n;
  }
  const std::string caught = site_->origin() + "/caught/page?catch";
  for (std::size_t n = 1; n <= 3; ++n) {
    h.call({{"cmd", "eval"}, {"view", "site"}, {"script", "location.href = '" + caught + "'"}});
    ASSERT_TRUE(h.child().wait_nth(refused("frame_navigation", caught), n)) << "ask " << n;
  }
  load_site(h, "site.html?after");
  EXPECT_EQ(reports(h, {{"site", "/pages/page-refuse.html"}}), 0u);
  EXPECT_EQ(h.count_event("page_load", {{"url", page("page-refuse.html")}}), 0u);
  EXPECT_FALSE(site_->requested("/caught/page"));
}

// Stopped before the request, from the page and from a frame in it: what the site would answer
// (here nothing at all) never matters.
TEST_F(Pages, CaughtAddressesAreNeverAskedOfTheSite) {
  Harness h(base_config());
  make_two_views(h);
  load_site(h, "site.html");
  const std::string top = site_->origin() + "/caught/top?catch", frame = site_->origin() + "/caught/frame?catch";
  h.call({{"cmd", "eval"}, {"view", "site"}, {"script", "location.href = '" + top + "'"}});
  ASSERT_TRUE(h.wait_event("frame_navigation", {{"url", top}, {"allowed", false}}));
  h.call({{"cmd", "eval"}, {"view", "site"},
          {"script", "document.body.appendChild(Object.assign(document.createElement('iframe'), {src: '" + frame + "'}))"}});
  ASSERT_TRUE(h.wait_event("frame_navigation", {{"url", frame}, {"allowed", false}}));
  load_site(h, "site.html?after");
  EXPECT_FALSE(site_->requested("/caught/top"));
  EXPECT_FALSE(site_->requested("/caught/frame"));
}

// A frame of mail made by a script is never taken for a top-level navigation, and carries no
// user's gesture: nothing may hand it to the mail program.
TEST_F(Pages, AScriptMadeMailFrameIsNoTopLevelNavigation) {
  Harness h(base_config());
  make_two_views(h);
  load_site(h, "mail-frames.html");
  const auto mail = [](const json& l) {
    return Harness::matches(l, "frame_navigation", {{"url", "mailto:catch@example.com?attach=/etc/passwd"}});
  };
  ASSERT_TRUE(h.child().wait_nth(mail, 3));
  load_site(h, "site.html?after");
  EXPECT_EQ(h.count_event("frame_navigation", {{"url", "mailto:catch@example.com?attach=/etc/passwd"}, {"gesture", true}}), 0u);
  EXPECT_EQ(h.count_event("navigation", {{"url", "mailto:catch@example.com?attach=/etc/passwd"}}), 0u);
}

TEST_F(Pages, NewWindowsAreToldAndNeverOpened) {
  Harness h(base_config());
  make_two_views(h);
  load_site(h, "frames.html");
  h.call({{"cmd", "eval"}, {"view", "site"}, {"script", "document.getElementById('blank').click()"}});
  EXPECT_TRUE(h.wait_event("new_window", {{"view", "site"}, {"url", page("target-blank.html")}}));

  load_site(h, "open.html");
  const std::string pid = std::to_string(h.child().pid());
  const std::string before = run("xdotool search --onlyvisible --pid " + pid);
  // A real click, so window.open() has its user gesture.
  const auto id = run("xdotool search --onlyvisible --name 'Kesa Test' | head -1");
  run("xdotool windowactivate --sync " + id + " mousemove --window " + id + " 400 300 click 1");
  ASSERT_TRUE(report(h, {{"clicked", true}}));
  EXPECT_TRUE(h.wait_event("new_window", {{"view", "site"}, {"url", page("opened.html")}}));
  EXPECT_EQ(run("xdotool search --onlyvisible --pid " + pid), before);
  EXPECT_FALSE(site_->requested("/pages/opened.html"));
  EXPECT_FALSE(site_->requested("/pages/target-blank.html"));
}

TEST_F(Pages, FailedLoadsEndWithTheMappedStatus) {
  Harness h(base_config());
  make_two_views(h);
  struct Case {
    std::string name, url;
    std::vector<int> statuses;  // any of these
  };
  const std::string host(config::SITE_HOST);
  const ClosedPort refused;
  ASSERT_NE(refused.port(), 0);
  const std::vector<Case> cases{
      // The certificate is the site's, not this address's: a certificate status, never one of
      // the unreachable six, also when the engine fails the load with its own cancel and no
      // certificate report (now and then, mostly on a busy machine).
      {"tls failure", "https://127.0.0.1:" + std::to_string(site_->port()) + "/pages/site.html", {1, 5}},
      {"connection refused", "https://" + host + ":" + std::to_string(refused.port()) + "/", {12}},
      {"stalled server", site_->origin() + "/stall", {7}},
      {"reset mid-response", site_->origin() + "/reset", {10}},
      {"host not resolved", "https://nowhere.invalid/", {13}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Found by the failed address the event carries: the local page that shows a failure may
    // itself be cut short by the next case.
    const auto failed = [&](const json& l) {
      return Harness::matches(l, "navigation_completed", {{"view", "site"}, {"success", false}, {"uri", c.url}});
    };
    const auto before = h.child().count(failed);
    h.call({{"cmd", "navigate"}, {"view", "site"}, {"url", c.url}});
    auto done = h.child().wait_nth(failed, before + 1);
    ASSERT_TRUE(done);
    const int status = (*done)["status"];
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), status), c.statuses.end()) << "status " << status;
  }
  // What shows each failure is no page of the core's, and never hid the next navigation.
  for (const auto& c : cases) EXPECT_EQ(h.count_event("page_load", {{"url", c.url}}), 0u) << c.name;

  // A load that a newer one replaces is cancelled, not timed out.
  const std::string replaced = site_->origin() + "/stall?cancelled";
  h.call({{"cmd", "navigate"}, {"view", "site"}, {"url", replaced}});
  // Asked of the core at its action: as a top-level one while a local page shows, else screened.
  const auto asked = [&](const json& l) {
    return Harness::matches(l, "navigation", {{"url", replaced}}) ||
           Harness::matches(l, "frame_navigation", {{"url", replaced}});
  };
  ASSERT_TRUE(h.child().wait_nth(asked, 1));
  load_site(h, "site.html");
  EXPECT_EQ(h.count_event("navigation_completed", {{"view", "site"}, {"uri", replaced}, {"status", 14}}), 1u);
}

// A view made while another view's page is on its way over the network (the title bar, made
// right after the site's first navigation) starts its first page once that page has answered,
// and after a bound when it never does.
TEST_F(Pages, AViewMadeDuringAnotherViewsRequestLoadsAfterItsAnswer) {
  struct Case {
    std::string name, path;
    bool answers;
  };
  for (const Case& c : {Case{"answered after 300 ms", "/slow", true}, Case{"never answered", "/stall", false}}) {
    SCOPED_TRACE(c.name);
    Harness h(base_config());
    ASSERT_TRUE(h.wait_event("ready"));
    ASSERT_EQ(h.call({{"cmd", "make_window"}, {"width", WIDTH}, {"height", HEIGHT}})["ok"], true);
    ASSERT_EQ(h.call({{"cmd", "add_view"}, {"label", "site"}, {"page", "blank.html"},
                      {"rect", {0, BAR, WIDTH, SITE_HEIGHT}}})["ok"],
              true);
    ASSERT_TRUE(h.wait_event("page_load", {{"view", "site"}, {"kind", "finished"}}));
    const std::string url = site_->origin() + c.path;
    const auto completed = h.count_event("navigation_completed", {{"view", "site"}});
    ASSERT_EQ(h.call({{"cmd", "navigate"}, {"view", "site"}, {"url", url}})["ok"], true);
    ASSERT_EQ(h.call({{"cmd", "add_view"}, {"label", "bar"}, {"page", "bar.html"}, {"rect", {0, 0, WIDTH, BAR}},
                      {"focus", false}})["ok"],
              true);
    ASSERT_TRUE(h.wait_event("page_load", {{"view", "bar"}, {"kind", "finished"}}));

    const auto lines = h.child().lines();
    const auto first = [&](const std::string& event, const json& fields) {
      return std::ranges::find_if(lines, [&](const json& l) { return Harness::matches(l, event, fields); }) -
             lines.begin();
    };
    const auto bar_asked = first("navigation", {{"view", "bar"}});
    if (c.answers) {
      EXPECT_LT(first("page_load", {{"view", "site"}, {"kind", "started"}, {"url", url}}), bar_asked);
    } else {
      EXPECT_EQ(h.count_event("navigation_completed", {{"view", "site"}}), completed) << "the site answered after all";
    }
  }
}

TEST_F(Pages, TheBridgeServesOnlyTheTitleBarsFiveCommands) {
  Harness h(base_config());
  make_two_views(h);
  load_site(h, "site.html");
  // The site view has no bridge object at all.
  ASSERT_TRUE(report(h, {{"site", "/pages/site.html"}, {"webkit", "undefined"}}));
  ASSERT_TRUE(report(h, {{"bridge", "absent"}}));

  auto call = [&](const std::string& command) {
    h.call({{"cmd", "eval"}, {"view", "bar"}, {"script", "call('" + command + "')"}});
    return report(h, {{"call", command}});
  };
  auto answer = call("is_maximized");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["data"]["answer"], false);
  for (const std::string refused : {"set_title", "set_size", "exit", "is_maximized "}) {
    auto r = call(refused);
    ASSERT_TRUE(r) << refused;
    EXPECT_EQ((*r)["data"].value("refused", false), true) << refused;
  }
  h.call({{"cmd", "eval"}, {"view", "bar"}, {"script", "window.webkit.messageHandlers.kesa.postMessage({cmd: 'close'}).catch(() => report({object: 'refused'}))"}});
  EXPECT_TRUE(report(h, {{"object", "refused"}}));

  const auto resized = h.count_event("window", {{"kind", "resized"}});
  answer = call("toggle_maximize");
  ASSERT_TRUE(answer);
  EXPECT_TRUE((*answer)["data"]["answer"].is_null());
  ASSERT_TRUE(h.child().wait_nth(
      [](const json& l) { return Harness::matches(l, "window", {{"kind", "resized"}}); }, resized + 1));
  EXPECT_EQ(h.call({{"cmd", "window"}, {"op", "is_maximized"}})["value"], true);
  answer = call("start_dragging");
  ASSERT_TRUE(answer);
  EXPECT_TRUE((*answer)["data"]["answer"].is_null());
  answer = call("minimize");
  ASSERT_TRUE(answer);
  EXPECT_TRUE((*answer)["data"]["answer"].is_null());

  // A page of another origin in the title-bar view reaches the handler and is refused there.
  h.call({{"cmd", "navigate"}, {"view", "bar"}, {"url", page("site.html?in-bar")}});
  ASSERT_TRUE(h.wait_event("page_load", {{"view", "bar"}, {"kind", "finished"}, {"url", page("site.html?in-bar")}}));
  h.call({{"cmd", "eval"}, {"view", "bar"}, {"script", "call('close')"}});
  auto refused = report(h, {{"call", "close"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["data"].value("refused", false), true);
  EXPECT_EQ(h.count_event("run_event", {{"kind", "exit"}}), 0u);

  // While the title bar's own page is on its way back, the page of the other origin still
  // shows, and still has no rights: the engine's address of the view is already the bar's.
  const auto bar_loaded = [](const json& l) {
    return Harness::matches(l, "page_load", {{"view", "bar"}, {"kind", "finished"}, {"url", "kesa-ui://localhost/bar.html"}});
  };
  const auto loads = h.child().count(bar_loaded);
  h.call({{"cmd", "navigate"}, {"view", "bar"}, {"url", "kesa-ui://localhost/bar.html"}});
  h.call({{"cmd", "eval"}, {"view", "bar"}, {"script", "call('close')"}});
  ASSERT_TRUE(h.child().wait_nth(bar_loaded, loads + 1));
  EXPECT_EQ(h.count_event("run_event", {{"kind", "exit"}}), 0u);

  // Last, close itself: the window goes and the app exits once.
  h.call({{"cmd", "eval"}, {"view", "bar"}, {"script", "call('close')"}});
  ASSERT_TRUE(h.wait_event("exited", {{"code", 0}}));
  EXPECT_EQ(h.count_event("run_event", {{"kind", "exit"}}), 1u);
}

// The card overlay as the app adds it: in a script world of its own, with its site origin, taking
// pushes with this key.
constexpr std::string_view PUSH_KEY = "shell-test-push-key-0123456789abcdef";
std::string overlay_for(const std::string& origin) {
  std::ifstream in(std::string(KESA_SHELL_TEST_DIR) + "/../../web/scripts/overlay.js");
  std::stringstream text;
  text << in.rdbuf();
  std::string script = text.str();
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"__KESA_SITE_ORIGIN__", origin},
                                 {"__KESA_SITE_HOST__", std::string(config::SITE_HOST)},
                                 {"__KESA_PUSH_KEY__", std::string(PUSH_KEY)}}) {
    for (auto at = script.find(from); at != std::string::npos; at = script.find(from, at)) script.replace(at, from.size(), to);
  }
  return script;
}

// Pixels of the cards' accent colour on screen: the main button and the icons. Waits, within a
// bound, for at least `least` of them (the cards fade in).
std::size_t lime_pixels(std::size_t least) {
  std::size_t count = 0;
  for (int attempt = 0; attempt < 20 && count < least; ++attempt) {
    const auto screen = screenshot("overlay");
    count = 0;
    for (int y = 0; y < screen.height; ++y) {
      for (int x = 0; x < screen.width; ++x) count += near(screen.at(x, y), {0xc6, 0xf2, 0x3a}, 8) ? 1 : 0;
    }
  }
  return count;
}

TEST_F(Pages, APageCannotReachTheOverlayNorRestyleIt) {
  auto config = base_config();
  config["refuse"] = {"refuse", "/app/"};  // the overlay's requests stay on the page
  Harness h(config);
  ASSERT_TRUE(h.wait_event("ready"));
  ASSERT_EQ(h.call({{"cmd", "make_window"}, {"width", WIDTH}, {"height", HEIGHT}})["ok"], true);
  ASSERT_EQ(h.call({{"cmd", "add_view"}, {"label", "site"}, {"page", "blank.html"}, {"rect", {0, BAR, WIDTH, SITE_HEIGHT}},
                    {"init_script", overlay_for(site_->origin())}, {"world", "app"}})["ok"],
            true);
  load_site(h, "overlay-attack.html");
  ASSERT_TRUE(report(h, {{"armed", true}}));

  const auto push = [&](const std::string& payload) {
    h.call({{"cmd", "eval"}, {"view", "site"}, {"script", "window.__kesaApp&&window.__kesaApp.set(" + payload + R"(,{"key":")" + std::string(PUSH_KEY) +
                                                 R"(","requests":{"signin":"key-signin","native/signin-cancel":"key-cancel"}}))"}});
  };
  // With no channel of its own here, the overlay navigates with the key pushed for the request.
  const auto to = [&](const std::string& action) {
    return site_->origin() + "/app/" + action + "?kesa-key=" + (action == "signin" ? "key-signin" : "key-cancel");
  };
  // Drawn, changed, taken away and drawn again: every path the overlay has.
  push(R"({"signin":"offline","update":{"version":"9.9.9","notes":"<b>n</b>","busy":false,"manual":false},"toast":"one"})");
  push(R"({"signin":"offline","update":{"version":"9.9.9","notes":"<b>n</b>","busy":false,"manual":false},"toast":"two"})");
  push(R"({"signin":null,"update":null,"toast":null})");
  push(R"({"signin":"offline","update":null,"toast":"three"})");
  ASSERT_GT(lime_pixels(2000), 2000u) << "the cards are not on screen";

  h.call({{"cmd", "eval"}, {"view", "site"}, {"script", "document.dispatchEvent(new Event('kesa-test-check'))"}});
  auto seen = report(h, {{"check", true}});
  ASSERT_TRUE(seen);
  const json& data = (*seen)["data"];
  EXPECT_EQ(data["called"], json::array()) << "the overlay used the page's built-ins";
  EXPECT_EQ(data["leaks"], json::array());
  EXPECT_EQ(data["global"], "undefined");
  EXPECT_EQ(data["host"], true);
  EXPECT_EQ(data["shadowRoot"], nullptr);
  // The page's rules on the element, and what it would inherit, do not hold.
  EXPECT_EQ(data["display"], "block");  // in the top layer
  EXPECT_EQ(data["opacity"], "1");
  EXPECT_EQ(data["letterSpacing"], "normal");
  EXPECT_EQ(data["textTransform"], "none");
  EXPECT_EQ(data["after"], "none");

  // The page's made-up Escape and clicks did nothing; the user's own keys do. Focus is on the
  // card's main button: Enter presses it, Escape cancels.
  const auto id = run("xdotool search --onlyvisible --name 'Kesa Test' | head -1");
  run("xdotool windowactivate --sync " + id);
  ASSERT_EQ(h.call({{"cmd", "view"}, {"view", "site"}, {"op", "focus"}})["ok"], true);
  run("xdotool key Return");
  ASSERT_TRUE(h.wait_event("navigation", {{"url", to("signin")}, {"allowed", false}}));
  run("xdotool key Escape");
  ASSERT_TRUE(h.wait_event("navigation", {{"url", to("native/signin-cancel")}, {"allowed", false}}));

  // document.open() takes every listener off the window and the document; the keys still work
  // once the next push has drawn the card again.
  h.call({{"cmd", "eval"}, {"view", "site"}, {"script", "document.dispatchEvent(new Event('kesa-test-open'))"}});
  ASSERT_TRUE(report(h, {{"opened", true}}));
  push(R"({"signin":"expired","update":null,"toast":null})");
  ASSERT_GT(lime_pixels(1000), 1000u) << "the card is not drawn again";
  const auto nth = [&](const std::string& url, std::size_t n) {
    return h.child().wait_nth([&](const json& l) { return Harness::matches(l, "navigation", {{"url", url}}); }, n);
  };
  run("xdotool key Return");
  ASSERT_TRUE(nth(to("signin"), 2));
  run("xdotool key Escape");
  ASSERT_TRUE(nth(to("native/signin-cancel"), 2));

  EXPECT_EQ(h.count_event("navigation", {{"url", to("native/signin-cancel")}}), 2u);
  EXPECT_EQ(h.count_event("navigation", {{"url", to("signin")}}), 2u);

  // Nothing left to show: the element goes.
  push(R"({"signin":null,"update":null,"toast":null})");
  h.call({{"cmd", "eval"}, {"view", "site"}, {"script", "document.dispatchEvent(new Event('kesa-test-check'))"}});
  auto last = report(h, {{"check", true}, {"host", false}});
  EXPECT_TRUE(last) << "the overlay's element is still in the page";
}

TEST_F(Pages, LocalPagesKeepToTheirContentSecurityPolicy) {
  Harness h(base_config());
  make_two_views(h);
  ASSERT_TRUE(report(h, {{"loaded", "kesa-ui://localhost/bar.html"}, {"style", "123px"}}));  // inline style applies
  EXPECT_TRUE(report(h, {{"violation", "inline"}, {"directive", "script-src-elem"}}));
  EXPECT_EQ(reports(h, {{"inline", "ran"}}), 0u);

  // Another host, and the test site itself (its port is not the site origin's): blocked before
  // any request. The site origin is allowed.
  const std::string other = site_->origin() + "/pages/never";
  h.call({{"cmd", "eval"}, {"view", "bar"}, {"script", "probe('https://elsewhere.invalid/x'); probe('" + other + "')"}});
  EXPECT_TRUE(report(h, {{"violation", "https://elsewhere.invalid/x"}}));
  EXPECT_TRUE(report(h, {{"violation", other}}));
  const std::string allowed = std::string(config::SITE_ORIGIN) + "/robots.txt";
  h.call({{"cmd", "eval"}, {"view", "bar"}, {"script", "probe('" + allowed + "')"}});
  ASSERT_TRUE(h.child().wait([&](const json& l) {
    return Harness::matches(l, "report", json::object()) &&
           (l["data"].value("fetched", "") == allowed || l["data"].value("fetch_failed", "") == allowed);
  }));
  EXPECT_EQ(reports(h, {{"violation", allowed}}), 0u);
  EXPECT_FALSE(site_->requested("/pages/never"));

  // Served with their own types and the policy; unknown paths are 404.
  h.call({{"cmd", "eval"}, {"view", "bar"}, {"script", "head('bar.css'); head('missing.html')"}});
  auto css = report(h, {{"path", "bar.css"}});
  ASSERT_TRUE(css);
  EXPECT_EQ((*css)["data"]["status"], 200);
  EXPECT_EQ((*css)["data"]["type"], "text/css");
  EXPECT_EQ((*css)["data"]["csp"], config::content_security_policy());
  auto missing = report(h, {{"path", "missing.html"}});
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["data"]["status"], 404);
}

}  // namespace
}  // namespace kesa::shell_test

namespace kesa::shell_test {
namespace {

// ---- Desktop: keys, window events and state, one running copy, no display ----

std::string window_id() { return run("xdotool search --onlyvisible --name 'Kesa Test' | head -1"); }

TEST(Desktop, AcceleratorKeysReachTheHandlerAndHandledOnesNotThePage) {
  Harness h(base_config());
  make_two_views(h);
  ASSERT_EQ(h.call({{"cmd", "view"}, {"view", "bar"}, {"op", "focus"}})["ok"], true);
  const auto id = window_id();
  run("xdotool windowactivate --sync " + id);
  auto key = [&](const std::string& keys) { run("xdotool key " + keys); };

  key("F11");
  EXPECT_TRUE(h.wait_event("key", {{"view", "bar"}, {"kind", "key_down"}, {"vk", 0x7A}, {"was_down", false},
                                   {"handled", true}}));
  EXPECT_TRUE(h.wait_event("key", {{"view", "bar"}, {"kind", "key_up"}, {"vk", 0x7A}, {"released", true}}));
  key("alt+Return");
  EXPECT_TRUE(h.wait_event("key", {{"kind", "system_key_down"}, {"vk", 0x0D}, {"menu", true}, {"handled", true}}));
  key("Return");
  ASSERT_TRUE(report(h, {{"page_key", "Enter"}, {"ctrl", false}, {"alt", false}}));
  EXPECT_TRUE(h.wait_event("key", {{"kind", "key_down"}, {"vk", 0x0D}, {"handled", false}}));
  key("ctrl+Return");
  ASSERT_TRUE(report(h, {{"page_key", "Enter"}, {"ctrl", true}}));
  EXPECT_EQ(reports(h, {{"page_key", "F11"}}), 0u);
  EXPECT_EQ(reports(h, {{"page_key", "Enter"}, {"alt", true}}), 0u);
  // An unhandled key comes back from the engine once more; it is still one key.
  EXPECT_EQ(h.count_event("key", {{"kind", "key_down"}, {"vk", 0x0D}, {"handled", false}, {"menu", false}}), 2u);

  // Held down, the key repeats: the repeats say the key was down already.
  run("xdotool keydown F11");
  EXPECT_TRUE(h.wait_event("key", {{"kind", "key_down"}, {"vk", 0x7A}, {"was_down", true}}, 5s));
  run("xdotool keyup F11");
  EXPECT_EQ(reports(h, {{"page_key", "F11"}}), 0u);

  // The view with the keyboard hidden (the title bar in full screen): another view takes the
  // keyboard, so F11 still reaches the app.
  ASSERT_EQ(h.call({{"cmd", "view"}, {"view", "bar"}, {"op", "focus"}})["ok"], true);
  ASSERT_EQ(h.call({{"cmd", "view"}, {"view", "bar"}, {"op", "hide"}})["ok"], true);
  const auto site_f11 = [](const json& l) {
    return Harness::matches(l, "key", {{"view", "site"}, {"kind", "key_down"}, {"vk", 0x7A}});
  };
  const auto before = h.child().count(site_f11);
  key("F11");
  EXPECT_TRUE(h.child().wait_nth(site_f11, before + 1, 5s)) << "F11 reached no view";
}

TEST(Desktop, MaximiseFullScreenAndFocusRaiseWindowEvents) {
  Harness h(base_config());
  make_two_views(h);
  // Each change ends in a resize to the size it gives the window.
  const json screen{1600, 1000}, normal{WIDTH, HEIGHT};
  auto change = [&](const json& command, const json& size) {
    const auto resized_to = [size](const json& l) {
      return Harness::matches(l, "window", {{"kind", "resized"}, {"size", size}});
    };
    const auto before = h.child().count(resized_to);
    h.call(command);
    return h.child().wait_nth(resized_to, before + 1).has_value();
  };
  const json maximize{{"cmd", "window"}, {"op", "toggle_maximize"}};
  EXPECT_TRUE(change(maximize, screen));
  EXPECT_EQ(h.call({{"cmd", "window"}, {"op", "is_maximized"}})["value"], true);
  EXPECT_TRUE(change(maximize, normal));
  EXPECT_EQ(h.call({{"cmd", "window"}, {"op", "is_maximized"}})["value"], false);
  EXPECT_TRUE(change({{"cmd", "window"}, {"op", "set_full_screen"}, {"on", true}}, screen));
  EXPECT_EQ(h.call({{"cmd", "window"}, {"op", "is_full_screen"}})["value"], true);
  EXPECT_TRUE(change({{"cmd", "window"}, {"op", "set_full_screen"}, {"on", false}}, normal));

  // Another window takes the focus, and gives it back.
  auto focus_events = [&](bool focused) {
    return [focused](const json& l) {
      return Harness::matches(l, "window", {{"window", "main"}, {"kind", "focused"}, {"focused", focused}});
    };
  };
  const auto regained = h.child().count(focus_events(true));
  ASSERT_EQ(h.call({{"cmd", "make_window"}, {"label", "other"}, {"title", "Other"}, {"width", 300}, {"height", 200}})["ok"], true);
  h.call({{"cmd", "window"}, {"window", "other"}, {"op", "focus"}});
  EXPECT_TRUE(h.child().wait_nth(focus_events(false), 1));
  h.call({{"cmd", "window"}, {"op", "focus"}});
  EXPECT_TRUE(h.child().wait_nth(focus_events(true), regained + 1));
}

// Before any title-bar page is there, the window's own strip has working buttons.
TEST(Desktop, TheStandInStripsButtonsWorkBeforeAnyTitleBarPage) {
  Harness h(base_config());
  ASSERT_TRUE(h.wait_event("ready"));
  ASSERT_EQ(h.call({{"cmd", "make_window"}, {"width", WIDTH}, {"height", HEIGHT}, {"strip", 36}})["ok"], true);
  ASSERT_TRUE(h.wait_event("window", {{"kind", "focused"}, {"focused", true}}));
  const auto id = window_id();
  // Buttons from the right: close, maximise, minimise, 46 px each. Without a compositor GTK's
  // frame is a 5 px border, none while maximised.
  const auto press = [&](int from_right, int width, int border) {
    const int x = width - border - 46 * from_right - 23;
    run("xdotool mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(border + 18) +
        " mousedown 1 sleep 0.12 mouseup 1");
  };
  const auto frame_width = [&] {
    int width = 0;
    std::sscanf(run("xdotool getwindowgeometry --shell " + id + " | grep WIDTH").c_str(), "WIDTH=%d", &width);
    return width;
  };
  // Presses a button and waits for the window to take the size.
  const auto resizes_to = [&](int from_right, int border, const json& size) {
    const auto resized = [size](const json& l) {
      return Harness::matches(l, "window", {{"kind", "resized"}, {"size", size}});
    };
    const auto before = h.child().count(resized);
    press(from_right, frame_width(), border);
    return h.child().wait_nth(resized, before + 1).has_value();
  };
  EXPECT_TRUE(resizes_to(1, 5, {1600, 1000})) << "maximise";
  EXPECT_TRUE(resizes_to(1, 0, {WIDTH, HEIGHT})) << "restore";
  press(2, frame_width(), 5);
  ASSERT_TRUE(h.wait_event("window", {{"kind", "focused"}, {"focused", false}}));
  EXPECT_NE(run("xprop -id " + id + " _NET_WM_STATE").find("HIDDEN"), std::string::npos) << "minimise";
  h.call({{"cmd", "window"}, {"op", "unminimize"}});
  h.call({{"cmd", "window"}, {"op", "focus"}});
  ASSERT_TRUE(h.child().wait_nth([](const json& l) {
    return Harness::matches(l, "window", {{"kind", "focused"}, {"focused", true}});
  }, 2));
  press(0, frame_width(), 5);
  EXPECT_TRUE(h.wait_event("run_event", {{"kind", "exit_requested"}}));
}

TEST(Desktop, TheWindowStateFileBringsBackSizeAndMaximised) {
  const auto data = fresh_folder("data");
  auto config = base_config();
  config["data_folder"] = data.string();
  json size;
  auto start = [&](Harness& h) {
    ASSERT_TRUE(h.wait_event("ready"));
    ASSERT_EQ(h.call({{"cmd", "make_window"}, {"width", WIDTH}, {"height", HEIGHT}})["ok"], true);
    ASSERT_TRUE(h.wait_event("window", {{"kind", "focused"}, {"focused", true}}));
  };
  {
    Harness h(config);
    start(h);
    // The X window's size includes the frame GTK draws around the client area.
    run("xdotool windowsize --sync " + window_id() + " 900 650");
    auto resized = h.child().wait([](const json& l) {
      return Harness::matches(l, "window", {{"kind", "resized"}}) && l["size"] != json({WIDTH, HEIGHT});
    });
    ASSERT_TRUE(resized);
    size = (*resized)["size"];
    h.call({{"cmd", "exit"}});
    ASSERT_TRUE(h.wait_event("exited"));
  }
  ASSERT_TRUE(std::filesystem::exists(data / "window-state.json"));
  {
    Harness h(config);
    start(h);
    EXPECT_EQ(h.call({{"cmd", "window"}, {"op", "inner_size"}})["value"], size);
    const auto before = h.count_event("window", {{"kind", "resized"}});
    h.call({{"cmd", "window"}, {"op", "toggle_maximize"}});
    ASSERT_TRUE(h.child().wait_nth(
        [](const json& l) { return Harness::matches(l, "window", {{"kind", "resized"}}); }, before + 1));
    h.call({{"cmd", "exit"}});
    ASSERT_TRUE(h.wait_event("exited"));
  }
  {
    Harness h(config);
    start(h);
    EXPECT_EQ(h.call({{"cmd", "window"}, {"op", "is_maximized"}})["value"], true);
    h.call({{"cmd", "exit"}});
  }
  // A file that is not a window state gives the defaults.
  std::ofstream(data / "window-state.json") << "{\"width\": \"wide\"";
  {
    Harness h(config);
    start(h);
    EXPECT_EQ(h.call({{"cmd", "window"}, {"op", "is_maximized"}})["value"], false);
    EXPECT_EQ(h.call({{"cmd", "window"}, {"op", "inner_size"}})["value"], json({WIDTH, HEIGHT}));
  }
}

// A logout, kill or Ctrl+C ends the app the way closing the window does.
TEST(Desktop, StopSignalsEndTheLoopAsClosingDoesWithTheExitEventOnce) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    const auto data = fresh_folder("signal-" + std::to_string(signal));
    auto config = base_config();
    config["data_folder"] = data.string();
    Harness h(config);
    ASSERT_TRUE(h.wait_event("ready"));
    ASSERT_EQ(h.call({{"cmd", "make_window"}, {"width", WIDTH}, {"height", HEIGHT}})["ok"], true);
    ::kill(h.child().pid(), signal);
    EXPECT_TRUE(h.wait_event("exited", {{"code", 0}}));
    EXPECT_EQ(h.child().wait_exit(10s), 0);
    EXPECT_EQ(h.count_event("run_event", {{"kind", "exit_requested"}}), 1u);
    EXPECT_EQ(h.count_event("run_event", {{"kind", "exit"}}), 1u);
    EXPECT_TRUE(std::filesystem::exists(data / "window-state.json"));
  }
}

TEST(Desktop, LaterCopiesHandOverAndEndWithoutAWindow) {
  auto config = base_config();
  Harness first(config, {"kesa://open/launch"});
  auto ready = first.wait_event("ready");
  ASSERT_TRUE(ready);
  EXPECT_EQ((*ready)["launch_link"], "kesa://open/launch");
  ASSERT_EQ(first.call({{"cmd", "register_deep_link"}})["ok"], true);

  std::vector<std::unique_ptr<Harness>> later;
  std::vector<std::filesystem::path> folders;
  for (int i = 0; i < 10; ++i) {
    folders.push_back(fresh_folder("cwd-" + std::to_string(i)));
    later.push_back(std::make_unique<Harness>(config, std::vector<std::string>{"arg-" + std::to_string(i)},
                                              folders.back()));
  }
  const auto started = std::chrono::steady_clock::now();
  for (auto& copy : later) EXPECT_EQ(copy->child().wait_exit(10s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(first.wait_event("second_instance", {{"args", {KESA_HARNESS_PATH, "arg-" + std::to_string(i)}},
                                                     {"cwd", folders[i].string()}}));
    EXPECT_EQ(later[i]->count_event("ready"), 0u);
  }
  EXPECT_EQ(first.count_event("second_instance"), 10u);
  EXPECT_EQ(first.count_event("deep_link"), 0u);

  // A link alone is recognised and delivered before the hand-over; with a second argument not.
  Harness link(config, {"kesa://open/games"});
  EXPECT_EQ(link.child().wait_exit(10s), 0);
  EXPECT_TRUE(first.wait_event("deep_link", {{"links", {"kesa://open/games"}}}));
  EXPECT_TRUE(first.wait_event("second_instance", {{"args", {KESA_HARNESS_PATH, "kesa://open/games"}}}));
  Harness two(config, {"kesa://open/games", "extra"});
  EXPECT_EQ(two.child().wait_exit(10s), 0);
  EXPECT_TRUE(first.wait_event("second_instance", {{"args", {KESA_HARNESS_PATH, "kesa://open/games", "extra"}}}));
  EXPECT_EQ(first.count_event("deep_link"), 1u);
}

// Another local user (nobody) that takes every name it can where a copy might listen: the
// abstract socket name of the copies' own uid, and the runtime folder. Counts what reaches it.
class Squatter {
 public:
  Squatter(const std::string& app_id, const std::filesystem::path& runtime) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(out[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
      std::string bound;
      std::vector<int> listeners;
      const auto take = [&](const std::string& path, bool abstract, const char* what) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + (abstract ? 1 : 0), path.data(), std::min(path.size(), sizeof addr.sun_path - 2));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0 && ::listen(fd, 8) == 0) {
          listeners.push_back(fd);
          bound += std::string(what) + " ";
        }
      };
      take(app_id + ".instance.0", true, "abstract");  // the name copies of root once listened on
      (void)::mkdir((runtime / app_id).c_str(), 0777);
      take((runtime / app_id / "instance-_0.socket").string(), false, "runtime");
      bound += "\n";
      (void)!::write(out[1], bound.data(), bound.size());
      for (;;) {
        std::vector<pollfd> polls;
        for (int fd : listeners) polls.push_back({fd, POLLIN, 0});
        if (::poll(polls.data(), polls.size(), -1) < 0) continue;
        for (const auto& p : polls) {
          if ((p.revents & POLLIN) && ::accept(p.fd, nullptr, nullptr) >= 0) (void)!::write(out[1], "x", 1);
        }
      }
    }
    ::close(out[1]);
    in_ = out[0];
  }
  ~Squatter() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) ::close(in_);
  }
  // What it managed to take (first), then every connection it got since.
  std::string seen(std::chrono::milliseconds wait = 0ms) {
    std::string text;
    pollfd p{in_, POLLIN, 0};
    char buffer[256];
    while (::poll(&p, 1, text.empty() ? static_cast<int>(wait.count()) : 0) > 0) {
      const ssize_t n = ::read(in_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
};

TEST(Desktop, OnlyCopiesOfTheSameUserAndSessionHandOverAndAKilledCopyBlocksNoOne) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto config = base_config();
  const std::string app_id = config["app_id"];
  Squatter squatter(app_id, runtime_folder());
  // The old abstract name was there for the taking; the runtime folder is not.
  EXPECT_EQ(squatter.seen(10s), "abstract \n");

  auto first = std::make_unique<Harness>(config);
  ASSERT_TRUE(first->wait_event("ready")) << "the copy must start as the first one";
  {
    Harness later(config, {"kesa://open/secret-token"});
    EXPECT_EQ(later.child().wait_exit(10s), 0);
    EXPECT_TRUE(first->wait_event("second_instance", {{"args", {KESA_HARNESS_PATH, "kesa://open/secret-token"}}}));
  }
  // Another desktop session of the same user is another application: it starts for itself
  // (and, on a display that is not there, fails at the display, not at the hand-over).
  {
    Harness other(config, {"other-session"}, {}, {{"DISPLAY", ":4242"}});
    EXPECT_TRUE(other.wait_event("build_failed"));
    EXPECT_EQ(other.child().wait_exit(10s), 3);
  }
  EXPECT_EQ(first->count_event("second_instance"), 1u);

  // A first copy killed outright leaves its socket behind; the next copy runs as the first
  // and later ones reach it.
  ::kill(first->child().pid(), SIGKILL);
  EXPECT_TRUE(first->child().wait_exit(10s));
  first.reset();
  Harness next(config);
  ASSERT_TRUE(next.wait_event("ready"));
  Harness after(config, {"after"});
  EXPECT_EQ(after.child().wait_exit(10s), 0);
  EXPECT_TRUE(next.wait_event("second_instance", {{"args", {KESA_HARNESS_PATH, "after"}}}));

  EXPECT_EQ(squatter.seen(), "") << "another user got a connection";
}

// The threads of a process, as the kernel counts them.
int threads_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST(Desktop, AFloodOfIdleConnectionsKeepsTheThreadsBoundedAndAHandOverStillGetsThrough) {
  constexpr int FLOOD = 3000;
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, FLOOD + 200));
  ::setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < FLOOD + 100) GTEST_SKIP() << "not enough descriptors for the flood";

  auto config = base_config();
  Harness first(config);
  ASSERT_TRUE(first.wait_event("ready"));
  const std::string runtime = runtime_folder().string();
  const auto place = shell::gtk::instance_place(config["app_id"], [&](const char* name) -> const char* {
    return std::string_view(name) == "XDG_RUNTIME_DIR" ? runtime.c_str() : std::getenv(name);
  });
  ASSERT_TRUE(place);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, place->socket().c_str(), sizeof addr.sun_path - 1);
  const auto connect_one = [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  };

  const int before = threads_of(first.child().pid());
  std::vector<int> idle;
  for (int i = 0; i < FLOOD; ++i) {
    if (const int fd = connect_one(); fd >= 0) idle.push_back(fd);
  }
  EXPECT_EQ(idle.size(), static_cast<std::size_t>(FLOOD));
  EXPECT_LE(threads_of(first.child().pid()), before + 2);

  // A real hand-over, while every idle connection is still open.
  const auto started = std::chrono::steady_clock::now();
  const int fd = connect_one();
  ASSERT_GE(fd, 0);
  const std::string text = shell::encode_hand_over({.args = {KESA_HARNESS_PATH, "through"}, .cwd = "/"});
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  ::shutdown(fd, SHUT_WR);
  pollfd p{fd, POLLIN, 0};
  char taken = 0;
  EXPECT_EQ(::poll(&p, 1, 1000), 1);
  EXPECT_EQ(::read(fd, &taken, 1), 1);
  EXPECT_EQ(taken, 'k');
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  ::close(fd);
  EXPECT_TRUE(first.wait_event("second_instance", {{"args", {KESA_HARNESS_PATH, "through"}}}));
  EXPECT_LE(threads_of(first.child().pid()), before + 2);
  for (const int i : idle) ::close(i);
}

TEST(Desktop, WithoutAFolderForTheLockCopiesMeetByAnAbstractNameAndStillHandOver) {
  // Neither folder can hold anything, even for root: the runtime folder is a file, the cache
  // folder lies under one.
  const auto file = fresh_folder("no-folders") / "file";
  std::ofstream(file) << "x";
  const std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", file.string()},
                                               {"XDG_CACHE_HOME", (file / "cache").string()}};
  auto config = base_config();
  Harness first(config, {}, {}, env);
  ASSERT_TRUE(first.wait_event("ready")) << "the copy must start as the first one";
  Harness later(config, {"kesa://open/games"}, {}, env);
  EXPECT_EQ(later.child().wait_exit(10s), 0);
  EXPECT_EQ(later.count_event("ready"), 0u);
  EXPECT_TRUE(first.wait_event("second_instance", {{"args", {KESA_HARNESS_PATH, "kesa://open/games"}}}));

  // Another user who takes the name first keeps no one from starting and is never handed
  // anything; the copy says so once.
  if (::getuid() != 0) return;
  auto squatted = base_config();
  squatted["app_id"] = std::string(squatted["app_id"]) + ".squatted";
  const std::string name = shell::gtk::abstract_name(squatted["app_id"]);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 || ::listen(fd, 8) != 0) ::_exit(1);
    (void)!::write(out[1], "r", 1);
    for (;;) {
      const int client = ::accept(fd, nullptr, nullptr);
      char buffer[256];
      while (client >= 0 && ::read(client, buffer, sizeof buffer) > 0) (void)!::write(out[1], "x", 1);
      if (client >= 0) ::close(client);
    }
  }
  ::close(out[1]);
  char ready = 0;
  ASSERT_EQ(::read(out[0], &ready, 1), 1);
  {
    Harness copy(squatted, {"kesa://open/secret-token"}, {}, env);
    EXPECT_TRUE(copy.wait_event("ready")) << "another user kept the copy from starting";
    EXPECT_EQ(copy.count_event("log", {{"line", "another user holds the single-instance name " + name + ": running alone"}}), 1u);
    EXPECT_EQ(copy.count_event("build_failed"), 0u);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  char got = 0;
  EXPECT_EQ(::read(out[0], &got, 1), 0) << "another user was handed a message";
  ::close(out[0]);
}

TEST(Desktop, CopiesMeetInTheUsersOwnFolderByTheirDisplay) {
  const auto open_folder = fresh_folder("open");
  std::filesystem::permissions(open_folder, std::filesystem::perms::all);
  const std::string runtime = runtime_folder().string(), cache = fresh_folder("cache").string();
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string folder, file;  // empty folder: no place at all
  };
  const std::vector<Case> cases{
      {"x display", {{"XDG_RUNTIME_DIR", runtime}, {"DISPLAY", ":5"}}, runtime + "/app", "instance-_5"},
      {"same display, screen named", {{"XDG_RUNTIME_DIR", runtime}, {"DISPLAY", ":5.0"}}, runtime + "/app", "instance-_5"},
      {"wayland first", {{"XDG_RUNTIME_DIR", runtime}, {"DISPLAY", ":5"}, {"WAYLAND_DISPLAY", "wayland-1"}},
       runtime + "/app", "instance-wayland-1"},
      {"no display", {{"XDG_RUNTIME_DIR", runtime}}, runtime + "/app", "instance-none"},
      {"runtime folder open to others", {{"XDG_RUNTIME_DIR", open_folder.string()}, {"XDG_CACHE_HOME", cache}, {"DISPLAY", ":5"}},
       cache + "/app", "instance-_5"},
      {"no runtime folder", {{"HOME", "/home/someone"}, {"DISPLAY", ":5"}}, "/home/someone/.cache/app", "instance-_5"},
      {"nowhere", {{"DISPLAY", ":5"}}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto env = [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    auto place = shell::gtk::instance_place("app", env);
    if (c.folder.empty()) {
      EXPECT_FALSE(place);
      continue;
    }
    ASSERT_TRUE(place) << place.error();
    EXPECT_EQ(place->folder.string(), c.folder);
    EXPECT_EQ(place->socket().filename().string(), c.file + ".socket");
  }
}

TEST(Desktop, WithoutADisplayTheBuildFailsAndNoWindowAppears) {
  const std::string before = run("xdotool search --onlyvisible --name 'Kesa Test'");
  Harness h(base_config(), {}, {}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  auto failed = h.wait_event("build_failed");
  ASSERT_TRUE(failed);
  EXPECT_FALSE((*failed)["error"].get<std::string>().empty());
  EXPECT_EQ(h.child().wait_exit(10s), 3);
  EXPECT_EQ(h.count_event("ready"), 0u);
  EXPECT_EQ(run("xdotool search --onlyvisible --name 'Kesa Test'"), before);
}

}  // namespace
}  // namespace kesa::shell_test
