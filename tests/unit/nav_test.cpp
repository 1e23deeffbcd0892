#include "nav/nav.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "main/config.h"

#include "app_fixture.h"
#include "ui/card_keys.h"
#include "ui/ui.h"

namespace kesa::nav {
namespace {

const std::string LOCAL(config::LOCAL_ORIGIN);

const std::string SITE(config::SITE_ORIGIN);
const std::string HOST(config::SITE_HOST);
const std::string CHECKOUT(PAYMENT_HOSTS[0]);

// An address of exactly n bytes on the site.
std::string site_url_of_size(std::size_t n) {
  std::string url = SITE + "/games?pad=";
  url.append(n - url.size(), 'a');
  return url;
}

TEST(JudgeSite, Rules) {
  struct Case {
    std::string url;
    Kind kind;
    std::string action = {};
  };
  const Case cases[] = {
      {SITE + "/", Kind::Allow},
      {SITE + "/games/abc?x=1#top", Kind::Allow},
      {"https://www." + HOST + "/games", Kind::Allow},
      {"http://" + HOST + "/games", Kind::Allow},  // the apex under plain http is a site page
      {"ftp://" + HOST + "/games", Kind::Deny},
      {"https://shop." + HOST + "/", Kind::External},  // ends with the apex, is not a site host
      {"https://" + HOST + ".evil.example/", Kind::External},
      {"https://other.example/page", Kind::External},
      {"http://other.example/page", Kind::External},
      {"mailto:someone@example.com", Kind::External},
      {"https://" + CHECKOUT + "/c/pay/cs_test", Kind::Allow},
      {"http://" + CHECKOUT + "/c/pay/cs_test", Kind::External},
      {"https://billing." + HOST + "/", Kind::External},
      // the app's own pages, in both forms
      {LOCAL + "/offline.html?to=x", Kind::Allow},
      // only the app's own scheme at its own host is local, never localhost on some port
      {"kesa-ui://anything/index.html", Kind::Deny},
      {"http://localhost:1234/", Kind::External},
      {"https://localhost/index.html", Kind::External},
      {"http://127.0.0.1:8080/", Kind::External},
      // a blob page only when a site page made it; a data page has no origin to be the site's
      {"blob:" + SITE + "/6f1c", Kind::Allow},
      {"blob:https://www." + HOST + "/6f1c", Kind::Allow},
      {"blob:https://evil.example/6f1c", Kind::Deny},
      {"blob:https://" + HOST + ".evil.example/6f1c", Kind::Deny},
      {"blob:null/6f1c", Kind::Deny},
      {"blob:" + SITE, Kind::Allow},
      {"data:text/html,hi", Kind::Deny},
      {"about:blank", Kind::Allow},
      {"about:srcdoc", Kind::Deny},
      {"about:blank?x", Kind::Deny},
      {"file:///etc/passwd", Kind::Deny},
      {"javascript:alert(1)", Kind::Deny},
      {"kesa://open/games", Kind::Deny},
      {"unknown-scheme:x", Kind::Deny},
      {"not a url", Kind::Deny},
      {"", Kind::Deny},
      // commands
      {SITE + "/app/signin", Kind::SignIn},
      {SITE + "/app/signin?next=x", Kind::SignIn},
      {SITE + "/app/signin/more", Kind::SignIn},
      {"http://www." + HOST + "/app/signin", Kind::SignIn},
      {SITE + "/app/signinx", Kind::Allow},
      {SITE + "/app/sign", Kind::Allow},
      {SITE + "/app/native/update-now?x=1", Kind::Native, "update-now"},
      {"https://www." + HOST + "/app/native/update-later", Kind::Native, "update-later"},
      {SITE + "/app/native/", Kind::Native, ""},
      {SITE + "/app/native/update-now/", Kind::Native, "update-now/"},
      {SITE + "/app/native/Update-Now", Kind::Native, "Update-Now"},
      // judged as the engine sees them, never as raw text
      {SITE + "/app/%6eative/x", Kind::Allow},
      {SITE + "/x/../app/native/update-now", Kind::Native, "update-now"},
      {SITE + "/x/%2e%2e/app/native/update-now", Kind::Native, "update-now"},
      {SITE + "/app/native/%2e%2e/y", Kind::Allow},
      {"HTTPS://" + HOST + "/APP/native/x", Kind::Allow},
      {SITE + "\\app\\native\\update-now", Kind::Native, "update-now"},
      {"  " + SITE + "/app/signin\t", Kind::SignIn},
      // length: 8,192 bytes judged, one more refused
      {site_url_of_size(LONGEST_URL), Kind::Allow},
      {site_url_of_size(LONGEST_URL + 1), Kind::Deny},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_site(c.url), (Decision{c.kind, c.action})) << c.url.substr(0, 120);
  }
}

TEST(JudgeBar, Rules) {
  struct Case {
    std::string url;
    bool allow;
    std::optional<std::string> action = {};
  };
  const Case cases[] = {
      {"about:blank", true},
      {LOCAL + "/bar.html", true},
      {"http://localhost/bar.html", false},
      {"https://localhost/bar.html", false},
      {"http://localhost:1234/bar.html", false},
      {"http://localhost:1234/native/update-now", false},
      {LOCAL + "/bar.html?x", false},
      {LOCAL + "/bar.html?", false},  // an empty query is a query
      {LOCAL + "/bar.html#top", true},
      {"kesa-ui://other/bar.html", false},
      {LOCAL + "/index.html", false},
      {LOCAL + "/native/update-now", false, "update-now"},
      {LOCAL + "/native/toast-close", false, "toast-close"},
      {LOCAL + "/native/update-now?x=1", false},
      {LOCAL + "/native/update_now", false},
      {LOCAL + "/native/", false},
      {LOCAL + "/native/Update", false},
      {LOCAL + "/native/a/b", false},
      {SITE + "/bar.html", false},
      {"about:srcdoc", false},
      {"data:text/html,x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(judge_bar(c.url), (BarDecision{c.allow, c.action})) << c.url;
}

class Policy : public test::AppTest {
 protected:
  void SetUp() override { open_window(); }
};

TEST_F(Policy, OutsideAddressesOpenInTheDefaultProgramAndTheViewStays) {
  auto site = app.fake_view("site");
  const auto before = site->url().value();
  const std::vector<std::string> urls{"https://other.example/x", "mailto:a@example.com"};
  for (const auto& url : urls) EXPECT_FALSE(site->fire_navigation(url)) << url;
  ASSERT_TRUE(eventually([&] { return app.opened_urls().size() == urls.size(); }));
  auto opened = app.opened_urls();
  std::ranges::sort(opened);  // each runs on a thread of its own
  EXPECT_EQ(opened, (std::vector<std::string>{"https://other.example/x", "mailto:a@example.com"}));
  EXPECT_EQ(site->url().value(), before);
}

TEST_F(Policy, NewWindowRequests) {
  auto site = app.fake_view("site");
  // A site page replaces the current page; a payment page opens outside.
  site->fire_new_window(SITE + "/games/2");
  ASSERT_TRUE(eventually([&] { return site->url().value() == SITE + "/games/2"; }));
  site->fire_new_window("https://" + CHECKOUT + "/pay");
  ASSERT_TRUE(eventually([&] { return app.opened_urls().size() == 1; }));
  EXPECT_EQ(app.opened_urls()[0], "https://" + CHECKOUT + "/pay");
  // about:blank, data: and the app's own scheme in a new window produce nothing.
  app.clear_calls();
  for (std::string url : {std::string("about:blank"), std::string("data:text/html,x"), LOCAL + "/index.html", std::string("file:///x")}) {
    site->fire_new_window(url);
  }
  settle();
  EXPECT_EQ(app.opened_urls().size(), 1u);
  EXPECT_EQ(app.count("site.navigate"), 0u);
}

TEST_F(Policy, CommandsComeOnlyByTheAppsChannelAndCaughtNavigationsActOnNothing) {
  ui::toast(ctx, "Press F11 to leave full screen.");
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  auto site = app.fake_view("site");
  // Any frame could be the one asking before the engine names it: refused, and nothing runs.
  for (const std::string& url : {SITE + "/app/native/toast-close", SITE + "/app/signin", SITE + "/app/native/update-now"}) {
    for (const bool gesture : {false, true}) EXPECT_FALSE(site->fire_frame_navigation(url, gesture)) << url;
  }
  settle();
  EXPECT_TRUE(ctx.shared.get().value.toast.has_value());
  EXPECT_FALSE(ctx.shared.get().value.signin.has_value());
  EXPECT_TRUE(app.opened_urls().empty());
  const auto lines = log_lines();
  EXPECT_EQ(std::ranges::count(lines, "refused a command asked by navigation: " + SITE + "/app/signin"), 2);

  // The overlay's own channel: the same request acts; anything not a caught path does nothing.
  for (const std::string request : {"../games", "toast-close", "native/", "native/no-such-action"}) {
    site->fire_app_message(request);
  }
  settle();
  EXPECT_TRUE(ctx.shared.get().value.toast.has_value());
  site->fire_app_message("native/toast-close");
  ASSERT_TRUE(eventually([&] { return !ctx.shared.get().value.toast; }));
  ASSERT_TRUE(eventually([&] { return last_script("site").find(R"("toast":null)") != std::string::npos; }));
  // Let the toast's timer end before the context goes: it publishes once more.
  const auto pushed = scripts("site").size();
  clock.advance(ui::TOAST_TIME);
  ASSERT_TRUE(eventually([&] { return scripts("site").size() > pushed; }));
}

TEST_F(Policy, FramesScreenedBeforeTheirRequest) {
  auto site = app.fake_view("site");
  const struct {
    std::string url;
    bool goes_on;
  } cases[] = {
      {SITE + "/games/1", true},
      {"https://games.example/play", true},  // a game frame; a top-level page there is refused later
      {"blob:https://games.example/1f", true},  // a frame's own content
      {"data:text/html,x", true},
      {LOCAL + "/failed.html?address=x&status=5", false},  // only the app opens its pages
      {LOCAL + "/index.html", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(site->fire_frame_navigation(c.url, false), c.goes_on) << c.url;
}

TEST(MaySend, OnlyToTheSiteOrBackToTheSender) {
  const std::string games = "https://games.example:444";
  const struct {
    std::string target, sender;
    bool may;
  } cases[] = {
      {SITE + "/form", SITE, true},
      {SITE + "/form", games, true},
      {"https://www." + HOST + "/form", SITE, true},
      {games + "/score", games, true},  // a game frame posting to its own host
      {games + "/score", SITE, false},  // the site's data to another host
      {games + "/score", "", false},
      {games + "/score", "null", false},
      {"https://games.example/score", games, false},  // another port is another origin
      {"http://games.example:444/score", games, false},
      {"mailto:a@example.com", SITE, false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_send(c.target, c.sender), c.may) << c.target << " from " << c.sender;
}

// Where the overlay has no channel of its own it asks by navigating, which the page can watch
// and copy: only the key the app pushed for a request the cards offer acts, once.
TEST_F(Policy, CaughtNavigationsActOnlyWithTheKeyPushedForARequestTheCardsOffer) {
  auto site = app.fake_view("site");
  ui::set_update(ctx, "9.9.9", "notes");
  settle();
  const auto keys = [&] {
    return nlohmann::json::parse(ctx.card_keys.seal(ctx.shared.get().value))["requests"];
  };
  const auto first = keys();
  ASSERT_EQ(first.size(), 3u) << first;  // signin, update-now, update-later
  EXPECT_TRUE(last_script("site").ends_with(ctx.card_keys.seal(ctx.shared.get().value) + ")"));
  const std::string later = SITE + "/app/native/update-later?kesa-key=";
  const std::string key = first["native/update-later"];
  const std::vector<std::string> refused{
      SITE + "/app/native/update-later",
      later + "wrong",
      later + std::string(first["native/update-now"]),
      SITE + "/app/native/signin-cancel?kesa-key=" + key,  // not offered, whatever its key
  };
  for (const auto& url : refused) EXPECT_FALSE(site->fire_navigation(url)) << url;
  site->fire_new_window(later + key);
  settle();
  ASSERT_TRUE(ctx.shared.get().value.update.has_value()) << "a request without its key acted";

  EXPECT_FALSE(site->fire_navigation(later + key));
  ASSERT_TRUE(eventually([&] { return !ctx.shared.get().value.update.has_value(); }));
  // Spent, and every other key with it; the overlay gets the new ones. The action's own push
  // comes from its task, just after the card is gone.
  EXPECT_NE(keys()["signin"], first["signin"]);
  EXPECT_TRUE(eventually([&] {
    settle();
    return last_script("site").ends_with(ctx.card_keys.seal(ctx.shared.get().value) + ")");
  }));
  ui::set_update(ctx, "9.9.9", "notes");
  settle();
  EXPECT_FALSE(site->fire_navigation(later + key));
  // A new page: no key pushed before counts.
  const std::string old = keys()["native/update-later"];
  site->fire_page_load(shell::PageLoad::Started, SITE + "/");
  settle();
  EXPECT_FALSE(site->fire_navigation(later + old));
  settle();
  EXPECT_TRUE(ctx.shared.get().value.update.has_value());
  EXPECT_TRUE(std::ranges::none_of(log_lines(), [&](const std::string& l) { return l.find(key) != std::string::npos; }));
}

TEST(CardKeys, TheCardsOfferTheirButtonsRequestsAndSignInAlways) {
  using R = std::vector<std::string_view>;
  const ui::UpdateCard ready{"1", "n"};
  struct Case {
    ui::Cards cards;
    R offered;
  };
  const Case cases[] = {
      {{}, {"signin"}},
      {{.signin = "starting"}, {"signin", "native/signin-cancel"}},
      {{.signin = "waiting"}, {"signin", "native/signin-again", "native/signin-cancel"}},
      {{.signin = "expired", .update = ready}, {"signin", "native/signin-cancel", "native/update-now", "native/update-later"}},
      {{.signin = "other", .update = ui::UpdateCard{"1", "n", false, true}}, {"signin", "native/update-get", "native/update-later"}},
      {{.update = ui::UpdateCard{"1", "n", true, false}}, {"signin"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::offered_requests(c.cards), c.offered) << ui::site_payload(c.cards);
  for (const auto& [url, key] : std::vector<std::pair<std::string, std::string>>{
           {SITE + "/app/signin?kesa-key=abc", "abc"},
           {SITE + "/app/signin?x=1&kesa-key=abc&kesa-key=d#kesa-key=e", "abc"},
           {SITE + "/app/signin?xkesa-key=abc", ""},
           {SITE + "/app/signin#kesa-key=abc", ""},
           {SITE + "/app/signin", ""}}) {
    EXPECT_EQ(ui::key_in(url), key) << url;
  }
}

TEST_F(Policy, CaughtAddressesNeverLoad) {
  auto site = app.fake_view("site");
  auto bar = app.fake_view("bar");
  for (std::string url : {SITE + "/app/signin", SITE + "/app/native/", SITE + "/app/native/no-such-action"}) {
    EXPECT_FALSE(site->fire_navigation(url)) << url;
  }
  EXPECT_FALSE(bar->fire_navigation(LOCAL + "/native/toast-close"));
  EXPECT_FALSE(bar->fire_navigation(SITE + "/"));
  EXPECT_TRUE(bar->fire_navigation(LOCAL + "/bar.html"));
  settle();
  EXPECT_TRUE(app.opened_urls().empty());
}

// Before the engine names the frame: commands and refused addresses stop, another host's frame
// goes on (its top-level page is refused later), and mail goes out only at a user's gesture.
TEST_F(Policy, NavigationsOfAnUnknownFrameAreScreenedBeforeTheirRequest) {
  auto site = app.fake_view("site");
  const std::string over_long = "https://other.example/?pad=" + std::string(LONGEST_URL, 'a');
  struct Case {
    std::string url;
    bool gesture, goes_on;
  };
  const Case cases[] = {
      {SITE + "/games", false, true},
      {"https://other.example/game-frame", false, true},
      {"https://" + CHECKOUT + "/pay", false, true},
      {SITE + "/app/signin?next=x", true, false},
      {SITE + "/app/native/no-such-action", false, false},
      {over_long, true, false},
      {"http://localhost:1234/", false, true},  // another host: judged again if top-level
      {"kesa-ui://other/index.html", false, false},
      {"mailto:script@example.com?attach=/etc/passwd", false, false},
      {"file:///etc/passwd", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(site->fire_frame_navigation(c.url, c.gesture), c.goes_on) << c.url.substr(0, 80);
  settle();
  EXPECT_EQ(app.opened_urls(), std::vector<std::string>{});
  // At a user's gesture, a mail address goes out, with only the fields a mail program shows.
  EXPECT_FALSE(site->fire_frame_navigation("mailto:help@example.com?subject=Hi&attach=/etc/passwd", true));
  ASSERT_TRUE(eventually([&] { return app.opened_urls().size() == 1; }));
  EXPECT_EQ(app.opened_urls()[0], "mailto:help@example.com?subject=Hi");
  // The top-level page of another host never loads, however often it is asked for.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(site->fire_navigation("https://other.example/game-frame"));
  ASSERT_TRUE(eventually([&] { return app.opened_urls().size() == 4; }));
}

TEST(OutsideAddress, MailKeepsOnlyRecipientsSubjectAndBody) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://a.example/x?y#z", "https://a.example/x?y#z"},
      {"mailto:a@example.com", "mailto:a@example.com"},
      {"mailto:a@example.com?subject=Hi%20there&body=Line%0D%0ANext", "mailto:a@example.com?subject=Hi%20there&body=Line%0D%0ANext"},
      {"mailto:a@example.com?cc=b@example.com&to=c@example.com", "mailto:a@example.com?cc=b@example.com&to=c@example.com"},
      {"mailto:a@example.com?attach=/home/u/.ssh/id_rsa&subject=x", "mailto:a@example.com?subject=x"},
      {"mailto:a@example.com?ATTACH=x&Attachment=y&%61ttach=z", "mailto:a@example.com"},
      {"mailto:a@example.com?bcc=spy@example.com&reply-to=spy@example.com&in-reply-to=x&x-header=1", "mailto:a@example.com"},
      {"mailto:a@example.com?SUBJECT=Hi&%62ody=b", "mailto:a@example.com?subject=Hi&body=b"},
      {"mailto:a@example.com?subject=Hi%0D%0AAttach:%20/etc/passwd", "mailto:a@example.com"},
      {"mailto:a@example.com?to=b@example.com%0Abcc:spy@example.com", "mailto:a@example.com"},
      {"mailto:a@example.com%0D%0Abcc:spy@example.com", std::nullopt},
      {"mailto:a@example.com?subject=x#attach=y", "mailto:a@example.com?subject=x"},
      {"mailto:?body=hello&&=x&subject", "mailto:?body=hello&subject="},
      {"file:///etc/passwd", std::nullopt},
      {LOCAL + "/index.html", std::nullopt},
      {"nonsense", std::nullopt},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(outside_address(url), expected) << url;
}

TEST(OpenOutside, OnlyWebAndMailAddressesAreHandedOn) {
  shell::fake::FakeApp app;
  TestClock clock;
  main::Context ctx{app, clock};
  for (std::string url : {"https://a.example/", "http://a.example/", "mailto:x@a.example", "file:///etc/passwd",
                          "javascript:alert(1)", "kesa://open/", "ftp://a.example/", "nonsense"}) {
    open_outside(ctx, url);
  }
  EXPECT_EQ(app.opened_urls(), (std::vector<std::string>{"https://a.example/", "http://a.example/", "mailto:x@a.example"}));
  app.failures.set("open_url");
  open_outside(ctx, "https://a.example/");  // a failure leaves no trace
}

}  // namespace
}  // namespace kesa::nav
