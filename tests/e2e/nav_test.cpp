// Where the site's links go: out to the desktop's default handler, or into the one view; never a
// second window, and never a window command from a site page.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e.h"

namespace kesa::e2e {
namespace {

// The start page for these tests: big targets at known places of the site view.
const std::string PAGE = R"html(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: #101820; }
a, button { position: absolute; width: 180px; height: 90px; display: block; border: 0;
  background: #203040; color: #8ab4ff; font: 14px sans-serif; }
</style></head><body>
<a id="other-host" style="left:20px;top:120px" href="https://example.localhost/forum">forum</a>
<a id="mail" style="left:220px;top:120px" href="mailto:support@kesa.localhost?subject=Hello">mail</a>
<button id="open-other" style="left:420px;top:120px" onclick="window.open('https://example.localhost/party')">party</button>
<button id="commands" style="left:620px;top:120px" onclick="commands()">commands</button>
<a id="toast-close" style="left:20px;top:240px" href="/app/native/toast-close">close the toast</a>
<a id="blank" style="left:220px;top:240px" href="/?via=blank" target="_blank">blank</a>
<button id="open-site" style="left:420px;top:240px" onclick="window.open('/?via=open')">open here</button>
<script>)html" + std::string(WINDOW_COMMANDS_SCRIPT) + "</script></body></html>";

struct Target {
  int x, y;  // the middle of a target, in the page
};
constexpr Target OTHER_HOST{110, 165}, MAIL{310, 165}, OPEN_OTHER{510, 165}, COMMANDS{710, 165};
constexpr Target TOAST_CLOSE{110, 285}, BLANK{310, 285}, OPEN_SITE{510, 285};

class Navigation : public ::testing::Test {
 protected:
  void SetUp() override {
    site().reset();
    site().serve("/", PAGE, "text/html; charset=utf-8");
    app_ = std::make_unique<App>();
    window_ = app_->ready_in_front();
  }

  // Clicks a target of the page, the site view below the strip or filling the window.
  void press(Target t, bool full = false) {
    click(client_area(window_), t.x, t.y + (full ? 0 : BAR));
  }

  bool requested(const std::string& path_and_query) {
    return until([&] {
      for (const auto& r : site().requests()) {
        if (r["path"] == path_and_query) return true;
      }
      return false;
    });
  }

  std::size_t loads() {
    std::size_t n = 0;
    for (const auto& l : app_->log()) n += l.starts_with("loaded ") ? 1 : 0;
    return n;
  }

  std::unique_ptr<App> app_;
  std::string window_;
};

TEST_F(Navigation, OtherHostsAndMailOpenOutsideSitePagesLoadInPlaceAndNoSecondWindowAppears) {
  press(OTHER_HOST);
  EXPECT_TRUE(app_->wait_opened("https://example.localhost/forum"));
  press(MAIL);
  EXPECT_TRUE(app_->wait_opened("mailto:support@kesa.localhost?subject=Hello"));
  press(OPEN_OTHER);
  EXPECT_TRUE(app_->wait_opened("https://example.localhost/party"));
  // The view stayed on its page all along.
  EXPECT_EQ(loads(), 1u);

  press(BLANK);
  EXPECT_TRUE(requested("/?via=blank"));
  EXPECT_TRUE(app_->wait_log("loaded " + origin() + "/", 10s, 2));
  press(OPEN_SITE);
  EXPECT_TRUE(requested("/?via=open"));
  EXPECT_TRUE(app_->wait_log("loaded " + origin() + "/", 10s, 3));

  EXPECT_EQ(app_->opened().size(), 3u);
  EXPECT_EQ(managed_windows(), 1);
  EXPECT_EQ(run("xdotool search --onlyvisible --name . 2>/dev/null | wc -l"), "1");
}

TEST_F(Navigation, ASitePageNeitherHidesTheFullScreenNoticeNorReachesAWindowCommand) {
  // The way out of full screen is the window's own notice: the page's "close the toast" leaves
  // it, as the page cannot cover it either.
  run("xdotool key F11");
  ASSERT_TRUE(app_->wait_log("full screen on"));
  ASSERT_TRUE(until([&] { return client_area(window_).width == 1600; }));
  const auto full = client_area(window_);
  const Rect toast = toast_area(full, true);
  const auto raised = std::chrono::steady_clock::now();
  ASSERT_TRUE(screen_until(app_->folder(), "toast", [&](const Screen& s) { return toast_shown(s, toast); }));
  press(TOAST_CLOSE, true);
  EXPECT_EQ(loads(), 1u) << "the caught navigation loaded something";
  for (const auto& r : site().requests()) EXPECT_FALSE(r.value("path", "").starts_with("/app/native/")) << "asked of the site";

  press(COMMANDS, true);
  ASSERT_TRUE(requested("/report?bridge=undefined"));
  // Both presses are handled by now; the notice has its six seconds.
  const auto shot = grab(app_->folder(), "toast-kept");
  if (std::chrono::steady_clock::now() - raised < 5s) {
    EXPECT_TRUE(toast_shown(shot, toast)) << "the page hid the notice";
  }
  // The window is as it was: full screen, not minimised, still open.
  EXPECT_EQ(wm_state(window_).find("_NET_WM_STATE_HIDDEN"), std::string::npos);
  EXPECT_NE(wm_state(window_).find("FULLSCREEN"), std::string::npos);
  EXPECT_EQ(client_area(window_).width, full.width);
  EXPECT_EQ(managed_windows(), 1) << "the window is gone";
}

// A site page asks three times for another host's page, then three times for one past the
// length limit. None of it may load in the view or run its script there: the first address goes
// to the browser at every ask, the second nowhere, and is never even requested.
TEST(Refusals, AnotherHostsPageNeverLoadsHoweverOftenItIsAskedFor) {
  site().reset();
  const std::string target = site().other_origin() + "/trap?n=1";
  const std::string page = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head><body style="background:#101820"><script>
const target = ")html" + target + R"html(";
const long = ")html" + site().other_origin() + R"html(/trap?pad=" + "x".repeat(9000);
const steps = [target, target, target, long, long, long];
let i = 0;
function next() {
  if (i === steps.length) { fetch("/report?asked=" + i); return; }
  location.href = steps[i++];
  setTimeout(next, 1000);
}
setTimeout(next, 200);
</script></body></html>)html";
  site().serve("/", page, "text/html; charset=utf-8");
  App app("refusals");
  app.wait_ready();
  ASSERT_TRUE(site().wait_for_request("/report", 30s)) << "the page did not get through its asks";
  EXPECT_TRUE(until([&] { return std::ranges::count(app.opened(), target) == 3; }))
      << "the browser was given the address " << std::ranges::count(app.opened(), target) << " times";
  for (const auto& r : site().requests()) {
    const std::string path = r.value("path", "");
    EXPECT_FALSE(path.starts_with("/trap/ran")) << "the refused page's script ran: " << path;
    EXPECT_FALSE(path.starts_with("/trap?pad=")) << "an address past the length limit was requested";
  }
  for (const auto& line : app.log()) {
    EXPECT_EQ(line.find("loaded " + site().other_origin()), std::string::npos) << line;
  }
  EXPECT_EQ(std::ranges::count_if(app.log(), [](const std::string& l) { return l.starts_with("loaded "); }), 1);
}

}  // namespace
}  // namespace kesa::e2e
