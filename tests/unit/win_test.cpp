/*
 * Unit tests for the window module, run against test::AppTest's fake app, which records each shell
 * call as a "view.op" string and lets a test make named ops fail. The phase two tests load the
 * site and make the bar, then check the log lines, the call order and which failures stop the
 * work. Other groups cover the hooks put on each webview, the specs the views are made with,
 * page-load and offline-fallback handling, the full-screen keys, focus return to the site and
 * bringing the window to the front. Most tests open the window first, then clear the recorded
 * calls so that only the calls under test remain.
 */
#include "win/win.h"

#include <gtest/gtest.h>

#include "main/config.h"

#include "app_fixture.h"
#include "bar/bar.h"
#include "base/form.h"
#include "ui/ui.h"
#include "win/views.h"

namespace kesa::win {
namespace {

const std::string LOCAL(config::LOCAL_ORIGIN);

using shell::KeyEventKind;
using shell::PhysicalKeyStatus;
using shell::VK_F11;
using shell::VK_RETURN;
using shell::fake::FakeController;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// Expected tail of the site view's user agent: the engine's own agent with this appended, so a
// fake agent "A" becomes "A KesaApp/" followed by the version.
const std::string SUFFIX = " KesaApp/" + std::string(config::VERSION);

// ---- Phase two ----

class PhaseTwo : public test::AppTest {
 protected:
  // Phase one, the arrangement, then phase two: the log lines of phase two.
  Lines phase_two(const std::function<void()>& arrange) {
    // Phase one makes the window before the arrangement runs, so the arrangement can reach the
    // fake site view and the main window to set failures.
    auto window = make_window();
    arrange();
    // The lines logged so far belong to phase one and the arrangement, and their count marks where
    // phase two begins.
    const auto before = log_lines().size();
    load_site(ctx, window, main::start_address());
    // The log is read after settle(), so lines from work that load_site started are also in the
    // result.
    settle();
    auto lines = log_lines();
    // Drops the earlier lines, leaving only those written during phase two.
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    return lines;
  }
};

TEST_F(PhaseTwo, HooksTheSiteBeforeLoadingItThenMakesTheBar) {
  EXPECT_EQ(phase_two([] {}),
            (Lines{"webview2 hooked", "loading the site", "window shown", "webview made: bar", "bar hooked"}));
  const auto calls = app.calls();
  // Gives the index of a call in the recorded list. A call that was never made gives calls.size(),
  // so the comparisons below also require that the call exists.
  const auto at = [&](const std::string& call) { return std::ranges::find(calls, call) - calls.begin(); };
  // The site view is hooked before its first navigation, not after it.
  EXPECT_LT(at("site.with_controller"), at("site.navigate " + main::start_address()));
  EXPECT_EQ(app.fake_view("site")->controller().agent, FakeController(app, "x").agent + SUFFIX);
  // There is exactly one set_user_agent call on the site, while the bar keeps the agent the engine
  // gave it.
  EXPECT_EQ(app.count("site.set_user_agent"), 1u);
  EXPECT_EQ(app.fake_view("bar")->controller().agent, FakeController(app, "x").agent);
  // Passes only if decorations were turned off at some point, because a missing call yields
  // calls.size() and fails the check.
  EXPECT_LT(at("main.set_decorations false"), static_cast<std::ptrdiff_t>(calls.size()));
}

TEST_F(PhaseTwo, WithoutASiteViewItStops) {
  // This window comes straight from the app with only the frame attributes and no views, so
  // load_site finds no "site" webview, logs that and never makes the bar.
  auto window = app.make_window(frame::window_attributes()).value();
  load_site(ctx, window, main::start_address());
  EXPECT_EQ(log_lines(), (Lines{"no site webview"}));
  EXPECT_EQ(app.fake_view("bar"), nullptr);
}

// One failure case: the fake op to make fail, on the site view or the main window, the whole log
// expected from phase two, and whether the bar is still made.
struct Failure {
  const char* name;
  const char* where;  // "site" view or "main" window
  const char* op;
  Lines lines;
  bool bar_made;
};

class PhaseTwoFailure : public PhaseTwo, public ::testing::WithParamInterface<Failure> {};

TEST_P(PhaseTwoFailure, IsLoggedAndOnlyABarFailureStops) {
  const auto& f = GetParam();
  const auto lines = phase_two([&] {
    // Picks the fake object whose failures set receives the op: a site failure goes on the view,
    // and a window failure goes on "main".
    auto& failures = std::string_view(f.where) == "site" ? app.fake_view("site")->failures
                                                          : app.fake_window("main")->failures;
    failures.set(f.op);
  });
  EXPECT_EQ(lines, f.lines);
  EXPECT_EQ(app.fake_view("bar") != nullptr, f.bar_made);
}

// Site failures are logged and phase two still goes on to the bar, even a hook failure that
// replaces "webview2 hooked". Any of the three window failures ends it at "couldn't make the bar",
// so "bar hooked" never follows and no bar view exists.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhaseTwoFailure,
    ::testing::Values(
        Failure{"Hook", "site", "with_controller",
                {"couldn't hook webview2: fake: with_controller failed", "loading the site", "window shown",
                 "webview made: bar", "bar hooked"},
                true},
        Failure{"Load", "site", "navigate",
                {"webview2 hooked", "loading the site", "couldn't load the site: fake: navigate failed",
                 "window shown", "webview made: bar", "bar hooked"},
                true},
        Failure{"Size", "main", "inner_size",
                {"webview2 hooked", "loading the site", "window shown",
                 "couldn't make the bar: fake: inner_size failed"},
                false},
        Failure{"Scale", "main", "scale_factor",
                {"webview2 hooked", "loading the site", "window shown",
                 "couldn't make the bar: fake: scale_factor failed"},
                false},
        Failure{"BarView", "main", "add_view",
                {"webview2 hooked", "loading the site", "window shown", "couldn't make the bar: fake: add_view failed"},
                false}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Hooks ----

class Hooks : public test::AppTest {};

TEST_F(Hooks, TheSiteKeepsItsKeysWhenTheUserAgentCannotBeRead) {
  FakeController controller(app, "site");
  controller.failures.set("user_agent");
  // The controller fails to read its agent, so the agent is never set. The key handler is still
  // added, and "webview2 hooked" is logged after the error line.
  hook_site(ctx, controller, {});
  EXPECT_EQ(app.count("site.set_user_agent"), 0u);
  EXPECT_EQ(controller.key_handlers.size(), 1u);
  // The engine's own user agent stays, and the log says so.
  EXPECT_EQ(log_lines(), (Lines{"couldn't set the user agent: fake: user_agent failed", "webview2 hooked"}));
}

TEST_F(Hooks, TheBarTurnsOffTheBrowserChromeSettingBySetting) {
  FakeController controller(app, "bar");
  controller.failures.set("browser_accelerator_keys");  // an engine without it
  bar::hook_bar(ctx, controller, {});
  // The failing browser_accelerator_keys is missing from the map, while the four other settings
  // are each still turned off on their own. The bar also gets one key handler, one focus handler
  // and no user agent.
  EXPECT_EQ(controller.settings, (std::map<std::string, bool>{{"default_context_menus", false},
                                                             {"status_bar", false},
                                                             {"pinch_zoom", false},
                                                             {"swipe_navigation", false}}));
  EXPECT_EQ(controller.key_handlers.size(), 1u);
  EXPECT_EQ(controller.focus_handlers.size(), 1u);
  EXPECT_EQ(app.count("bar.set_user_agent"), 0u);
  EXPECT_EQ(log_lines(), (Lines{"bar hooked"}));
}

// ---- Views ----

class Views : public test::AppTest {};

TEST_F(Views, AreMadeDarkWithTheirPagesAndOnlyTheSiteTakesFocus) {
  open_window();
  const auto& attributes = app.fake_window("main")->attributes();
  EXPECT_EQ(attributes.title, "Kesa");
  EXPECT_EQ(attributes.inner_size, (shell::LogicalSize{1280, 800}));
  EXPECT_EQ(attributes.min_inner_size, (shell::LogicalSize{800, 540}));
  // The window is made hidden, yet it is visible afterwards, so it is shown only after it has been
  // made.
  EXPECT_FALSE(attributes.visible);
  EXPECT_TRUE(app.fake_window("main")->visible());
  const auto& site = app.fake_view("site")->spec();
  const auto& bar = app.fake_view("bar")->spec();
  EXPECT_EQ(site.local_page, "index.html");
  EXPECT_EQ(bar.local_page, "bar.html");
  EXPECT_TRUE(site.takes_focus);
  EXPECT_FALSE(bar.takes_focus);
  // Both views share the same background, and both have drag and drop turned off.
  for (const auto* spec : {&site, &bar}) {
    EXPECT_EQ(spec->background, (shell::Rgba{0x0B, 0x0C, 0x0F, 0xFF}));
    EXPECT_FALSE(spec->drag_and_drop);
  }
  // Only the site gets an init script: the overlay built with ctx.card_keys' push key, run in the
  // app's script world. The bar's page runs in the page world with no init script.
  EXPECT_EQ(site.init_script, ui::overlay_script(ctx.card_keys.push_key()));
  EXPECT_EQ(bar.init_script, std::nullopt);
  EXPECT_EQ(site.script_world, shell::ScriptWorld::App);
  EXPECT_EQ(bar.script_world, shell::ScriptWorld::Page);
}

TEST_F(Views, TheBarsNewWindowRequestsDoNothing) {
  open_window();
  // With the calls cleared, a new-window request from the bar must lead to no call at all, not
  // even a navigation.
  app.clear_calls();
  app.fake_view("bar")->fire_new_window("https://elsewhere.example/");
  settle();
  EXPECT_EQ(app.calls(), Lines{});
}

TEST_F(Views, TheSitesDownloadsEndInAToastAndTheBarHasNone) {
  open_window();
  EXPECT_FALSE(app.fake_view("bar")->spec().on_download);
  const auto& on_download = app.fake_view("site")->spec().on_download;
  ASSERT_TRUE(on_download);
  const struct {
    shell::DownloadEnd end;
    const char* toast;
  } cases[] = {
      {{.name = "save (1).dat", .saved = true}, "Kesa saved save (1).dat to Downloads."},
      {{.name = "save.dat", .saved = false}, "Kesa couldn't save save.dat."},
  };
  for (const auto& c : cases) {
    // The download callback runs on the app thread through post_and_wait, and settle lets the
    // toast reach the shared state before it is read. Saved gives a toast naming the file, and not
    // saved gives the "couldn't save" text.
    app.post_and_wait([&] { on_download(c.end); });
    settle();
    EXPECT_EQ(ctx.shared.get().value.toast, c.toast);
  }
}

TEST(LoadedAddress, IsCutBeforeTheQueryOrTheFragment) {
  const struct {
    const char* url;
    const char* logged;
  } cases[] = {
      {"https://a.test/games?x=1#top", "https://a.test/games"},
      {"https://a.test/games#top?x=1", "https://a.test/games"},
      {"https://a.test/games", "https://a.test/games"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(loaded_address(c.url), c.logged) << c.url;
}

TEST_F(Views, PageLoadsAreLoggedAndGetTheState) {
  open_window();
  auto site = app.fake_view("site");
  auto bar = app.fake_view("bar");
  // A finished site load logs its address without the query or fragment. The Started load that
  // follows pushes nothing, so the site gets one push in all.
  site->fire_page_load(shell::PageLoad::Finished, main::start_address() + "games?x=1#top");
  EXPECT_EQ(log_lines().back(), "loaded " + main::start_address() + "games");
  site->fire_page_load(shell::PageLoad::Started, main::start_address());
  // Two finished bar loads give two bar_script pushes of the same empty state, and the last log
  // line is "bar loaded".
  bar->fire_page_load(shell::PageLoad::Finished, LOCAL + "/bar.html");
  bar->fire_page_load(shell::PageLoad::Finished, LOCAL + "/bar.html");
  settle();
  EXPECT_EQ(log_lines().back(), "bar loaded");
  // Unchanged state is sent anyway: a new page has drawn nothing yet.
  EXPECT_EQ(scripts("site"), Lines{site_push({})});
  EXPECT_EQ(scripts("bar"), (Lines{ui::bar_script({}), ui::bar_script({})}));
}

// ---- Offline fallback ----

const std::string ORIGIN(config::SITE_ORIGIN);
const std::string OFFLINE = std::string(config::LOCAL_ORIGIN) + "/offline.html";

class Offline : public test::AppTest {
 protected:
  void SetUp() override {
    // Each offline test starts with the window open, the call log empty and a handle on the fake
    // site view.
    open_window();
    site = app.fake_view("site");
    app.clear_calls();
  }
  // A failure of the site view as the engine reports it; the log lines and navigations it led to.
  void fail(std::int32_t status, const std::string& uri) {
    // Reports a failed navigation of uri with the given status, as the engine's completed event
    // would, then lets the handling finish.
    site->fire_navigation_completed({.is_success = false, .web_error_status = status, .uri = uri});
    settle();
  }
  std::vector<std::string> navigations() {
    std::vector<std::string> out;
    for (const auto& call : app.calls()) {
      // "site.navigate " is 14 characters long, so substr(14) keeps only the address navigated to.
      if (call.starts_with("site.navigate ")) out.push_back(call.substr(14));
    }
    return out;
  }
  std::shared_ptr<shell::fake::FakeView> site;
};

TEST_F(Offline, EachUnreachableStatusOnASitePageShowsTheOfflinePageWithTheFailedAddress) {
  // The view itself is elsewhere by now: the failed address alone counts.
  site->set_current_url(ORIGIN + "/");
  // Each status in this list counts as unreachable. The calls are cleared for each status, so
  // navigations() holds only the switch that this status caused.
  for (const std::int32_t status : {12, 10, 11, 13, 6, 7}) {
    SCOPED_TRACE(status);
    app.clear_calls();
    fail(status, ORIGIN + "/games/orbit?x=1#top");
    EXPECT_EQ(log_lines().back(), "page failed: WebView2 error " + std::to_string(status));
    // The switch goes to offline_address of the failed page, which keeps its path, query and
    // fragment in the "to" parameter.
    EXPECT_EQ(navigations(), Lines{offline_address(ORIGIN + "/games/orbit?x=1#top")});
  }
}

TEST(OfflineAddress, CarriesTheNormalisedSitePageFormEncoded) {
  const std::string host(config::SITE_HOST);
  const std::string port = ORIGIN.substr(8 + host.size());  // ":8443" or nothing
  const std::string encoded_origin = "https%3A%2F%2F" + host + (port.empty() ? "" : "%3A" + port.substr(1));
  const struct {
    const char* name;
    std::string failed;
    std::string to;  // empty: no "to" at all
  } cases[] = {
      {"root", ORIGIN + "/", encoded_origin + "%2F"},
      {"query and fragment kept", ORIGIN + "/games?x=1&y=a+b#top", encoded_origin + "%2Fgames%3Fx%3D1%26y%3Da%2Bb%23top"},
      // The parser's form first: a space and non-ASCII are percent-encoded by then, and each
      // "%" of that is encoded in turn.
      {"space and non-ASCII", ORIGIN + "/a b?q=\xC3\xBC#x y", encoded_origin + "%2Fa%2520b%3Fq%3D%25C3%25BC%23x%2520y"},
      {"www host", "https://www." + host + "/", ""},
      {"other host", "https://pay.example/checkout", ""},
      {"http site", "http://" + host + "/", ""},
      {"first screen", std::string(config::LOCAL_ORIGIN) + "/index.html", ""},
      {"unparsable", "https://[nope/", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    // An empty "to" means the offline page is shown with no parameter, and site_page has a value
    // exactly when a "to" is carried.
    EXPECT_EQ(offline_address(c.failed), c.to.empty() ? OFFLINE : OFFLINE + "?to=" + c.to) << c.name;
    EXPECT_EQ(site_page(c.failed).has_value(), !c.to.empty()) << c.name;
  }
  // Letter case of the host as the parser normalises it.
  std::string upper = ORIGIN;
  for (std::size_t i = 8; i < 8 + host.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  EXPECT_EQ(offline_address(upper + "/x"), OFFLINE + "?to=" + encoded_origin + "%2Fx");
}

TEST_F(Offline, OtherFailuresAndOtherPagesAreOnlyLogged) {
  const std::string host(config::SITE_HOST);
  const struct {
    const char* name;
    std::int32_t status;
    std::string uri;
  } cases[] = {
      {"cancelled", 14, ORIGIN + "/games"},
      {"certificate", 5, ORIGIN + "/games"},
      {"certificate name", 1, ORIGIN + "/games"},
      {"unknown", 0, ORIGIN + "/games"},
      {"the offline page's own", 12, OFFLINE + "?to=x"},
      {"the first screen", 12, std::string(config::LOCAL_ORIGIN) + "/index.html"},
      {"another host", 13, "https://checkout.pay.example/session"},
      {"the www host", 12, "https://www." + host + "/"},
      {"unparsable", 12, "https://[nope/"},
  };
  // Neither a status outside the unreachable list nor a page off the site switches pages. Each is
  // logged with its status and no navigation follows, and this includes a failure of the offline
  // page itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.clear_calls();
    fail(c.status, c.uri);
    EXPECT_EQ(log_lines().back(), "page failed: WebView2 error " + std::to_string(c.status));
    EXPECT_EQ(navigations(), Lines{});
  }
}

TEST_F(Offline, SuccessLogsNothingAndASwitchThatFailsIsIgnored) {
  const auto before = log_lines().size();
  // A successful completion adds no log line.
  site->fire_navigation_completed({.is_success = true, .web_error_status = 0, .uri = ORIGIN + "/"});
  settle();
  EXPECT_EQ(log_lines().size(), before);
  // With navigate made to fail, the switch is still tried once and recorded, and its failure adds
  // no log line after "page failed".
  site->failures.set("navigate");
  fail(12, ORIGIN + "/");
  EXPECT_EQ(log_lines().back(), "page failed: WebView2 error 12");
  // form::encode of the root address matches the "to" that offline_address builds for that page.
  EXPECT_EQ(navigations(), Lines{OFFLINE + "?to=" + form::encode(ORIGIN + "/")});
}

TEST_F(Offline, FailuresInQuickSuccessionSwitchInTheirOrder) {
  // Both failures come before either switch runs: the last address tried is the one shown.
  app.post_and_wait([&] {
    for (const auto& handler : site->controller().completed_handlers) {
      handler({.is_success = false, .web_error_status = 12, .uri = ORIGIN + "/first"});
      handler({.is_success = false, .web_error_status = 7, .uri = ORIGIN + "/second"});
    }
  });
  settle();
  EXPECT_EQ(navigations(), (Lines{offline_address(ORIGIN + "/first"), offline_address(ORIGIN + "/second")}));
}

// ---- Keys ----

TEST(KeyAction, F11AndAltEnterToggleOncePerPress) {
  // Four physical states: a fresh press, an auto-repeat (was_key_down), a press with Alt held
  // (is_menu_key_down) and an Alt auto-repeat.
  const PhysicalKeyStatus fresh{}, held{.was_key_down = true}, alt{.is_menu_key_down = true},
      alt_held{.is_menu_key_down = true, .was_key_down = true};
  const struct {
    const char* name;
    KeyEventKind kind;
    std::uint32_t key;
    PhysicalKeyStatus status;
    KeyAction action;
  } cases[] = {
      {"F11", KeyEventKind::KeyDown, VK_F11, fresh, KeyAction::Toggle},
      {"F11 held", KeyEventKind::KeyDown, VK_F11, held, KeyAction::Swallow},
      {"F11 released", KeyEventKind::KeyUp, VK_F11, fresh, KeyAction::Pass},
      {"Alt+F11", KeyEventKind::SystemKeyDown, VK_F11, alt, KeyAction::Pass},
      {"Alt+Enter", KeyEventKind::SystemKeyDown, VK_RETURN, alt, KeyAction::Toggle},
      {"Alt+Enter held", KeyEventKind::SystemKeyDown, VK_RETURN, alt_held, KeyAction::Swallow},
      {"Enter", KeyEventKind::KeyDown, VK_RETURN, fresh, KeyAction::Pass},
      // Ctrl changes neither the kind nor the menu key.
      {"Ctrl+Enter", KeyEventKind::KeyDown, VK_RETURN, fresh, KeyAction::Pass},
      {"system Enter without Alt", KeyEventKind::SystemKeyDown, VK_RETURN, fresh, KeyAction::Pass},
      {"A", KeyEventKind::KeyDown, 0x41, fresh, KeyAction::Pass},
  };
  // Only a fresh F11 key-down or a fresh Alt+Enter system key-down toggles. Their auto-repeats are
  // swallowed, so holding the key toggles just once, and every other key, including Alt+F11 and
  // the F11 key-up, passes to the page.
  for (const auto& c : cases) EXPECT_EQ(key_action(c.kind, c.key, c.status), c.action) << c.name;
}

class Keys : public test::AppTest {};

TEST_F(Keys, F11InEitherViewTogglesFullScreenOncePerPress) {
  open_window();
  auto site = app.fake_view("site");
  auto bar = app.fake_view("bar");
  const auto toggles = [&] { return app.count("main.set_full_screen"); };

  // fire_key returns whether the key was handled: the bar handles F11 and its repeats, while a
  // plain Enter in the site is passed on.
  EXPECT_TRUE(bar->fire_key(KeyEventKind::KeyDown, VK_F11, {}));
  ASSERT_TRUE(eventually([&] { return logged("full screen on"); }));
  // Entering full screen shows a notice once. Leaving with Alt+Enter from the site toggles again
  // without a second notice, which makes two set_full_screen calls in all.
  ASSERT_TRUE(eventually([&] { return app.count("main.show_notice") == 1; }));  // the way out
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(bar->fire_key(KeyEventKind::KeyDown, VK_F11, {.was_key_down = true}));
  EXPECT_FALSE(site->fire_key(KeyEventKind::KeyDown, VK_RETURN, {}));

  EXPECT_TRUE(site->fire_key(KeyEventKind::SystemKeyDown, VK_RETURN, {.is_menu_key_down = true}));
  ASSERT_TRUE(eventually([&] { return logged("full screen off"); }));
  settle();
  EXPECT_EQ(toggles(), 2u);
  EXPECT_EQ(app.count("main.show_notice"), 1u) << "leaving shows no notice";
}

// ---- Focus return ----

class Refocus : public test::AppTest {
 protected:
  void SetUp() override {
    open_window();
    site_focus = [this] { return app.count("site.focus"); };
  }
  std::function<std::size_t()> site_focus;
};

TEST_F(Refocus, WaitsForTheButtonsAndRunsOneThreadAtATime) {
  // With a button held, focus on the bar starts one refocus, which sleeps on the test clock
  // without focusing the site.
  app.set_mouse_button_down(true);
  const auto before = site_focus();
  auto bar = app.fake_view("bar");
  bar->fire_got_focus();
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // Further focus events while it sleeps start no second sleeper, so only one refocus thread runs
  // at a time.
  for (int i = 0; i < 3; ++i) bar->fire_got_focus();
  EXPECT_FALSE(clock.wait_for_sleepers(2, 100ms));
  EXPECT_EQ(site_focus(), before);

  app.set_mouse_button_down(false);
  // Releasing the button and advancing one poll interval lets the sleeper see the button up, focus
  // the site once and clear ctx.refocusing.
  clock.advance(REFOCUS_POLL);
  ASSERT_TRUE(eventually([&] { return !ctx.refocusing; }));
  EXPECT_EQ(site_focus(), before + 1);
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(Refocus, GivesUpAfterAMinuteOfAHeldButton) {
  TestClock ticking(TestClock::Mode::Auto);
  // A separate context on an Auto-mode clock lets refocus_site run to its limit on this thread,
  // and the time it polled can be read from that clock.
  main::Context held(app, ticking);
  app.set_mouse_button_down(true);
  const auto before = site_focus();
  const auto start = ticking.now();
  // refocusing is set by hand, as a caller would set it before starting the refocus, and
  // refocus_site clears it when it gives up.
  held.refocusing = true;
  refocus_site(held);
  const auto waited = ticking.now() - start;
  // It gives up on the first poll at or past REFOCUS_LIMIT, so the time waited falls in
  // [REFOCUS_LIMIT, REFOCUS_LIMIT + REFOCUS_POLL) and the site is never focused.
  EXPECT_GE(waited, REFOCUS_LIMIT);
  EXPECT_LT(waited, REFOCUS_LIMIT + REFOCUS_POLL);
  EXPECT_EQ(site_focus(), before);
  EXPECT_FALSE(held.refocusing);
}

// ---- To the front ----

class Front : public test::AppTest {};

TEST_F(Front, EachStepRunsWhateverTheOneBeforeDid) {
  open_window();
  // unminimize and show are made to fail, yet focusing the window and then the site still follow
  // in that order.
  app.fake_window("main")->failures.set("unminimize");
  app.fake_window("main")->failures.set("show");
  app.clear_calls();
  bring_to_front(ctx);
  EXPECT_EQ(app.calls(), (Lines{"main.unminimize", "main.show", "main.focus", "site.focus"}));
}

TEST_F(Front, WithoutAWindowNothingHappens) {
  // Without open_window there is no window in ctx, so bring_to_front makes no call at all.
  bring_to_front(ctx);
  EXPECT_EQ(app.calls(), Lines{});
}

}  // namespace
}  // namespace kesa::win
