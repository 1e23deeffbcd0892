// Kesa with the keyboard alone and through a screen reader's eyes: what AT-SPI shows of the
// app (roles, names, the focus) while keys go in through xdotool as a user's would.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "e2e.h"
#include "main/config.h"

namespace kesa::e2e {
namespace {

struct Accessible {
  std::string role, name, description;
  bool focused = false;
  bool showing = false;
};

// The showing objects of the app's accessibility tree. `own`: the app's process only, not the
// pages in its web processes (a stuck page would not answer).
std::vector<Accessible> tree_of(pid_t pid, bool own) {
  const auto out = run("/usr/bin/python3 " + std::string(KESA_SOURCE_DIR) + "/tests/e2e/atspi_tree.py " + std::to_string(pid) +
                       (own ? " --own" : "") + " 2>/dev/null");
  std::vector<Accessible> found;
  const auto json = nlohmann::json::parse(out, nullptr, false);
  if (!json.is_array()) return found;
  for (const auto& o : json) {
    found.push_back({o.value("role", ""), o.value("name", ""), o.value("description", ""), o.value("focused", false),
                     o.value("showing", false)});
  }
  return found;
}

std::string describe(const std::vector<Accessible>& tree) {
  std::string out;
  for (const auto& a : tree) {
    out += "\n  " + a.role + " \"" + a.name + "\"" + (a.focused ? " (focused)" : "");
  }
  return out;
}

// Until the object with the focus has this role and name; the last tree seen goes to `last`.
bool focus_until(pid_t pid, bool own, const std::string& role, const std::string& name,
                 std::vector<Accessible>& last, std::chrono::milliseconds bound = 10s) {
  return until(
      [&] {
        last = tree_of(pid, own);
        return std::ranges::any_of(last, [&](const Accessible& a) { return a.focused && a.role == role && a.name == name; });
      },
      bound);
}

bool shows(const std::vector<Accessible>& tree, const std::string& role, const std::string& name) {
  return std::ranges::any_of(tree, [&](const Accessible& a) { return a.showing && a.role == role && a.name == name; });
}

void key(const std::string& keys) { run("xdotool key --clearmodifiers " + keys); }

// The stuck-page card: it takes the keyboard as it appears, Tab goes round its two buttons and
// no further, Escape means Wait, and a screen reader meets it as an alert with its text.
TEST(Access, TheNotRespondingCardTakesTheFocusKeepsTabAndWaitsOnEscape) {
  site().reset();
  site().serve("/loop",
               "<!doctype html><meta charset=utf-8><body style='background:#e0e4ea'><script>"
               "addEventListener('load', () => setTimeout(() => { for (;;) {} }, 300));</script>",
               "text/html; charset=utf-8");
  const std::string asked = "site web process is not responding: asking the user";
  App app(App::Options{.name = "stuck", .args = {"kesa://open/loop"}});
  app.ready_in_front();
  ASSERT_TRUE(app.wait_log(asked, 15s));
  std::vector<Accessible> tree;
  ASSERT_TRUE(focus_until(app.pid(), true, "push button", "Wait", tree)) << describe(tree);
  const auto alert = std::ranges::find_if(tree, [](const Accessible& a) { return a.role == "alert"; });
  ASSERT_NE(alert, tree.end()) << describe(tree);
  EXPECT_EQ(alert->name, "This page isn't responding");
  EXPECT_EQ(alert->description, "This page isn't responding");
  for (const auto& [keys, name] : std::vector<std::pair<std::string, std::string>>{
           {"Tab", "Reload"}, {"Tab", "Wait"}, {"shift+Tab", "Reload"}, {"shift+Tab", "Wait"}}) {
    key(keys);
    EXPECT_TRUE(focus_until(app.pid(), true, "push button", name, tree, 3s)) << keys << describe(tree);
  }
  key("Escape");
  EXPECT_TRUE(until([&] { return !shows(tree = tree_of(app.pid(), true), "alert", "This page isn't responding"); }, 3s))
      << describe(tree);
  EXPECT_EQ(std::ranges::count(app.log(), std::string("site web process was ended by the app")), 0)
      << "Escape reloaded";
  // Waiting asks again once the page has gone another while without answering.
  EXPECT_TRUE(app.wait_log(asked, 15s, 2));
}

// A page with its own "Sign in" link, the first thing Tab reaches.
constexpr const char* SIGNIN_PAGE = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Games</title><style>
html, body { margin: 0; height: 100%; background: #e0e4ea; }
</style></head><body><a id="signin" href="/app/signin">Sign in</a></body></html>)html";

// The sign-in dialog from the keyboard: the focus goes into it, Tab stays inside, Escape closes
// it, and the focus is back on the link that opened it.
TEST(Access, TheSignInDialogTakesTheFocusKeepsTabAndGivesItBackOnEscape) {
  site().reset();
  site().serve("/home", SIGNIN_PAGE, "text/html; charset=utf-8");
  // The site keeps the registration waiting: the dialog stays on "Opening your browser".
  site().fault("/api/app/start", {{"stall", "headers"}, {"stall_seconds", 60}});
  App app(App::Options{.name = "signin-keys", .args = {"kesa://open/home"}});
  app.ready_in_front();
  ASSERT_TRUE(app.wait_log("loaded " + origin() + "/home"));
  std::vector<Accessible> tree;
  ASSERT_TRUE(until([&] {
    key("Tab");
    return focus_until(app.pid(), false, "link", "Sign in", tree, 1s);
  })) << describe(tree);
  key("Return");
  ASSERT_TRUE(focus_until(app.pid(), false, "dialog", "Opening your browser", tree)) << describe(tree);
  // One button: Tab and Shift+Tab keep coming back to it.
  for (const auto* keys : {"shift+Tab", "Tab", "Tab", "shift+Tab"}) {
    key(keys);
    EXPECT_TRUE(focus_until(app.pid(), false, "push button", "Cancel", tree, 3s)) << keys << describe(tree);
  }
  key("Escape");
  EXPECT_TRUE(focus_until(app.pid(), false, "link", "Sign in", tree)) << describe(tree);
  EXPECT_FALSE(shows(tree, "dialog", "Opening your browser")) << describe(tree);
  site().reset();
}

// Where the desktop leaves Alt+Space to the app (openbox here binds no keys), it opens Kesa's own
// window menu, read by a screen reader as a menu; the keyboard maximises the window from it, and
// its Close closes the window, as Alt+F4 does.
TEST(Access, AltSpaceOpensTheWindowMenuWhoseMaximizeAndCloseWork) {
  site().reset();
  App app("window-menu");
  app.ready_in_front();
  const auto menu_shows = [&](const std::string& second, std::vector<Accessible>& tree) {
    return until([&] {
      key("alt+space");
      return until(
          [&] {
            tree = tree_of(app.pid(), true);
            return shows(tree, "menu item", "Minimize") && shows(tree, "menu item", second) &&
                   shows(tree, "menu item", "Close");
          },
          1s);
    });
  };
  std::vector<Accessible> tree;
  ASSERT_TRUE(menu_shows("Maximize", tree)) << describe(tree);
  key("Down Return");  // from Minimize, selected as the menu opens
  ASSERT_TRUE(app.wait_log("window maximized", 5s));
  ASSERT_TRUE(menu_shows("Restore", tree)) << describe(tree);
  key("End Return");
  EXPECT_EQ(app.wait_exit(10s), 0);

  App again("alt-f4");
  again.ready_in_front();
  key("alt+F4");
  EXPECT_EQ(again.wait_exit(10s), 0);
}

}  // namespace
}  // namespace kesa::e2e
