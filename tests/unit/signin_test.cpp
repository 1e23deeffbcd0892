#include "signin/signin.h"

#include <gtest/gtest.h>

#include "main/config.h"

#include <deque>
#include <map>

#include "app_fixture.h"
#include "base/encoding.h"
#include "base/url.h"
#include "main/deep_link.h"

namespace kesa::signin {
namespace {

const std::string LOCAL(config::LOCAL_ORIGIN);

using namespace std::chrono_literals;
using Answer = Result<std::pair<net::Status, nlohmann::json>>;
using Lines = std::vector<std::string>;

const std::string SITE(config::SITE_ORIGIN);
const std::string TICKET = "T0123456789abcdefghijklmnopqrstuvwxyzABCD-_";  // 43

Answer status(net::Status code, nlohmann::json body = nullptr) { return std::pair{code, std::move(body)}; }
Answer pending() { return status(200, {{"status", "pending"}}); }
Answer ready(nlohmann::json ticket) { return status(200, {{"status", "ready"}, {"ticket", std::move(ticket)}}); }

// The site's sign-in API as the sign-in thread sees it: queued answers per path, then a
// standing one; a held path keeps its next caller waiting until released.
class FakeApi {
 public:
  struct Call {
    std::string path;
    nlohmann::json body;
  };

  void queue(const std::string& path, Answer answer) {
    std::lock_guard lock(mu_);
    queued_[path].push_back(std::move(answer));
  }
  void standing(const std::string& path, Answer answer) {
    std::lock_guard lock(mu_);
    standing_.insert_or_assign(path, std::move(answer));
  }
  void hold(const std::string& path) {
    std::lock_guard lock(mu_);
    held_ = path;
  }
  void release() {
    std::lock_guard lock(mu_);
    held_.clear();
    blocked_ = false;
    cv_.notify_all();
  }
  std::vector<Call> calls(const std::string& path) {
    std::lock_guard lock(mu_);
    std::vector<Call> out;
    for (const auto& c : calls_) {
      if (c.path == path) out.push_back(c);
    }
    return out;
  }
  std::size_t count(const std::string& path) { return calls(path).size(); }

  Answer operator()(std::string_view path, const nlohmann::json& body) {
    std::unique_lock lock(mu_);
    const std::string p(path);
    calls_.push_back({p, body});
    // The answer is chosen when the request goes out, and arrives once released.
    Answer answer = fail("connection refused");
    if (auto& q = queued_[p]; !q.empty()) {
      answer = std::move(q.front());
      q.pop_front();
    } else if (auto s = standing_.find(p); s != standing_.end()) {
      answer = s->second;
    }
    if (held_ == p) {
      held_.clear();
      blocked_ = true;
      cv_.wait_for(lock, 10s, [&] { return !blocked_; });
    }
    return answer;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::deque<Answer>> queued_;
  std::map<std::string, Answer> standing_;
  std::vector<Call> calls_;
  std::string held_;
  bool blocked_ = false;
};

class SignIn : public test::AppTest {
 protected:
  SignIn() {
    ctx.signin.post = [api = api](std::string_view path, const nlohmann::json& body) { return (*api)(path, body); };
  }
  void SetUp() override { open_window(); }

  std::optional<std::string> card() { return ctx.shared.get().value.signin; }
  bool card_is(std::optional<std::string> want) {
    return eventually([&] { return card() == want; });
  }

  // The overlay's requests (and the site's own sign-in link), through its channel.
  void press_sign_in() { app.fake_view("site")->fire_app_message("signin"); }
  void action(const std::string& name) { app.fake_view("site")->fire_app_message("native/" + name); }
  void deep_link(const std::string& link) {
    app.post_and_wait([&] { main::on_deep_link(ctx, {link}); });
  }

  // Moves the test clock on, a nap at a time, until pred holds (bounded in real time). A
  // thread that lags behind only sees the time jump further.
  bool clock_until(const std::function<bool()>& pred, Clock::Duration step = WAIT_STEP) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      clock.wait_for_sleepers(1, 100ms);
      clock.advance(step);
    }
    return true;
  }

  // The browser's "Open Kesa app": the waiting thread claims at its next look.
  bool link_and_claim() {
    const auto before = api->count("/api/app/claim");
    deep_link("kesa://signin");
    return clock_until([&] { return api->count("/api/app/claim") > before; });
  }

  // Registered and waiting: the browser has the page.
  void until_waiting() {
    api->standing("/api/app/start", status(200, {{"status", "registered"}}));
    api->standing("/api/app/claim", pending());
    press_sign_in();
    ASSERT_TRUE(card_is("waiting"));
    app.clear_calls();
  }

  // Forgets any sign-in and lets every thread end.
  void stop_all() {
    cancel(ctx);
    for (int i = 0; i < 200 && !ctx.tasks.wait_idle(20ms); ++i) clock.advance(WAIT_STEP);
    ASSERT_TRUE(ctx.tasks.wait_idle(1s));
  }

  std::shared_ptr<FakeApi> api = std::make_shared<FakeApi>();
};

TEST(Challenge, IsTheS256OfTheVerifier) {
  const auto pair = make_challenge().value();
  EXPECT_TRUE(is_base64url(pair.verifier, 43));
  EXPECT_TRUE(is_base64url(pair.challenge, 43));
  EXPECT_NE(make_challenge().value().verifier, pair.verifier);
  // SHA-256 of "abc" (FIPS 180-2, appendix B.1), in base64url without padding.
  EXPECT_EQ(challenge_of("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
}

TEST(ReturnPath, KeepsOnlyTheApexHostsPagesOutsideApp) {
  const std::string host(config::SITE_HOST);
  const struct {
    std::optional<std::string> url;
    const char* path;
  } cases[] = {
      {SITE + "/play/abc?x=1#f", "/play/abc?x=1"},
      {SITE + "/games/orbit", "/games/orbit"},
      {SITE + "/x?", "/x?"},
      {SITE + "/app", "/app"},
      {SITE + "/app/finish?t=1", "/"},
      {"https://www." + host + "/play/abc", "/"},
      {"https://other.example/play/abc", "/"},
      {LOCAL + "/index.html", "/"},
      {"not a url", "/"},
      {std::nullopt, "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(return_path(c.url), c.path) << c.url.value_or("(unreadable)");
  EXPECT_EQ(finish_address("T", "/play/abc?x=1"), SITE + "/app/finish?t=T&to=%2Fplay%2Fabc%3Fx%3D1");
}

TEST_F(SignIn, RegistersThreeTimesASecondApartThenShowsOffline) {
  api->queue("/api/app/start", fail("connection refused"));
  api->queue("/api/app/start", status(503));
  api->queue("/api/app/start", status(404, {{"status", "registered"}}));
  press_sign_in();
  ASSERT_TRUE(card_is("starting"));
  for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_TRUE(eventually([&] { return api->count("/api/app/start") == attempt; }));
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_EQ(card(), "starting");
    clock.advance(REGISTER_PAUSE);
  }
  ASSERT_TRUE(card_is("offline"));
  EXPECT_FALSE(ctx.signin.held());
  EXPECT_EQ(api->count("/api/app/start"), 3u);
  EXPECT_EQ(api->count("/api/app/claim"), 0u);
  EXPECT_TRUE(app.opened_urls().empty());

  // "Try again" is a new sign-in with a new challenge; a second attempt may be the one.
  api->queue("/api/app/start", fail("connection refused"));
  api->standing("/api/app/start", status(200));
  api->standing("/api/app/claim", pending());
  press_sign_in();
  ASSERT_TRUE(eventually([&] { return api->count("/api/app/start") == 4; }));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(REGISTER_PAUSE);
  ASSERT_TRUE(card_is("waiting"));
  const auto codes = api->calls("/api/app/start");
  ASSERT_EQ(codes.size(), 5u);
  EXPECT_NE(codes[0].body["code"], codes[4].body["code"]);
  EXPECT_EQ(codes[3].body["code"], codes[4].body["code"]);
  EXPECT_EQ(app.opened_urls(), Lines{SITE + "/app/signin?c=" + codes[4].body["code"].get<std::string>()});
  stop_all();
}

TEST_F(SignIn, ATicketSignsTheViewInAndComesBackToThePage) {
  until_waiting();
  app.fake_view("site")->set_current_url(SITE + "/games/orbit?x=1#top");
  api->queue("/api/app/claim", ready(TICKET));
  ASSERT_TRUE(link_and_claim());
  ASSERT_TRUE(eventually([&] { return app.count("site.navigate") == 1; }));
  EXPECT_EQ(app.fake_view("site")->url().value(), SITE + "/app/finish?t=" + TICKET + "&to=%2Fgames%2Forbit%3Fx%3D1");
  ASSERT_TRUE(card_is(std::nullopt));
  EXPECT_FALSE(ctx.signin.held());
  // The window comes to the front for the link, and again once signed in.
  ASSERT_TRUE(eventually([&] { return app.count("site.focus") == 2; }));

  // The secret claimed is the one whose challenge was registered and opened in the browser.
  const auto secret = api->calls("/api/app/claim").at(0).body["secret"].get<std::string>();
  const auto code = api->calls("/api/app/start").at(0).body["code"].get<std::string>();
  EXPECT_EQ(challenge_of(secret), code);
  EXPECT_EQ(app.opened_urls(), Lines{SITE + "/app/signin?c=" + code});
}

TEST_F(SignIn, ClaimAnswersThatEndItOrKeepItWaiting) {
  const struct {
    const char* name;
    Answer answer;
    std::optional<std::string> card;  // after the answer
  } cases[] = {
      {"gone", status(200, {{"status", "gone"}}), "expired"},
      {"ticket of 42", ready(TICKET.substr(1)), "expired"},
      {"ticket of 44", ready(TICKET + "A"), "expired"},
      {"ticket outside base64url", ready("+" + TICKET.substr(1)), "expired"},
      {"ticket not text", ready(42), "expired"},
      {"no ticket", status(200, {{"status", "ready"}}), "expired"},
      {"pending", pending(), "waiting"},
      {"ready with another status", status(500, {{"status", "ready"}, {"ticket", TICKET}}), "waiting"},
      {"network failure", fail("timed out"), "waiting"},
      {"not an object", status(200, nlohmann::json::array({"ready"})), "waiting"},
      {"status not text", status(200, {{"status", 1}}), "waiting"},
      {"no body", status(200), "waiting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    until_waiting();
    const auto claims = api->count("/api/app/claim");
    api->queue("/api/app/claim", c.answer);
    ASSERT_TRUE(link_and_claim());
    ASSERT_EQ(api->count("/api/app/claim"), claims + 1);
    if (c.card == "waiting") {
      // Still polling: the next claim follows.
      ASSERT_TRUE(clock_until([&] { return api->count("/api/app/claim") == claims + 2; }));
      EXPECT_EQ(card(), "waiting");
    } else {
      ASSERT_TRUE(card_is(c.card));
      EXPECT_FALSE(ctx.signin.held());
    }
    EXPECT_EQ(app.count("site.navigate"), 0u);
    stop_all();
  }
}

TEST(SignInDeadline, RunsOutOfTimeAfterTenMinutesOfClaimsTwoSecondsApart) {
  // Time moves by itself here: each nap passes at once.
  shell::fake::FakeApp app;
  TestClock clock(TestClock::Mode::Auto);
  main::Context ctx{app, clock};
  auto api = std::make_shared<FakeApi>();
  api->standing("/api/app/start", status(200));
  api->standing("/api/app/claim", pending());
  ctx.signin.post = [api](std::string_view path, const nlohmann::json& body) { return (*api)(path, body); };
  const auto started = clock.now();
  start(ctx);
  ASSERT_TRUE(ctx.tasks.wait_idle(20s));
  EXPECT_EQ(ctx.shared.get().value.signin, "expired");
  EXPECT_FALSE(ctx.signin.held());
  EXPECT_GE(clock.now() - started, DEADLINE);
  EXPECT_LT(clock.now() - started, DEADLINE + 2 * WAIT_STEPS * WAIT_STEP);
  EXPECT_EQ(api->count("/api/app/claim"), 300u);
  app.drain();
}

TEST_F(SignIn, ALinkEndsTheWaitAtOnce) {
  // A link that came while nothing waited still counts: the first claim goes out at once.
  deep_link("kesa://open/");
  until_waiting();
  ASSERT_TRUE(eventually([&] { return api->count("/api/app/claim") == 1; }));
  EXPECT_FALSE(ctx.deep_link_arrived.load());

  // Mid-wait: the next nap is the last one.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(WAIT_STEP);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  const auto linked_at = clock.now();
  deep_link("kesa://signin");
  clock.advance(WAIT_STEP);
  ASSERT_TRUE(eventually([&] { return api->count("/api/app/claim") == 2; }));
  EXPECT_EQ(clock.now() - linked_at, WAIT_STEP);
  stop_all();
}

TEST_F(SignIn, ANewerStartSilencesTheOlderOne) {
  api->hold("/api/app/start");
  api->queue("/api/app/start", status(200));  // the first start's, held on its way
  api->standing("/api/app/start", status(200));
  api->standing("/api/app/claim", pending());
  start(ctx);
  ASSERT_TRUE(eventually([&] { return api->count("/api/app/start") == 1; }));
  start(ctx);
  ASSERT_TRUE(card_is("waiting"));
  const auto codes = api->calls("/api/app/start");
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(app.opened_urls(), Lines{SITE + "/app/signin?c=" + codes[1].body["code"].get<std::string>()});

  const auto stamp = ctx.shared.get().stamp;
  api->release();
  cancel(ctx);
  stop_all();
  // The cancel and stop_all's own cancel are the only changes since: the first thread, answered
  // after it was replaced, neither opened the browser nor touched the cards.
  EXPECT_EQ(ctx.shared.get().stamp, stamp + 2);
  EXPECT_EQ(app.opened_urls().size(), 1u);
  EXPECT_EQ(api->count("/api/app/claim"), 0u);
}

TEST_F(SignIn, ACancelledSignInStillFinishesOnAReadyAnswerOnItsWay) {
  until_waiting();
  api->hold("/api/app/claim");
  api->queue("/api/app/claim", ready(TICKET));
  ASSERT_TRUE(link_and_claim());
  action("signin-cancel");
  ASSERT_TRUE(eventually([&] { return !ctx.signin.held(); }));
  ASSERT_TRUE(card_is(std::nullopt));
  api->release();
  ASSERT_TRUE(eventually([&] { return app.fake_view("site")->url().value().starts_with(SITE + "/app/finish?t=" + TICKET); }));
  EXPECT_EQ(card(), std::nullopt);
}

TEST_F(SignIn, CancelStopsItWithoutAWordToTheSite) {
  until_waiting();
  action("signin-cancel");
  ASSERT_TRUE(card_is(std::nullopt));
  ASSERT_TRUE(clock_until([&] { return ctx.tasks.wait_idle(1ms); }));
  EXPECT_EQ(api->count("/api/app/claim"), 0u);
  EXPECT_EQ(card(), std::nullopt);
}

TEST_F(SignIn, AgainOpensTheSamePageOrStartsANewSignIn) {
  until_waiting();
  action("signin-again");
  ASSERT_TRUE(eventually([&] { return app.opened_urls().size() == 2; }));
  EXPECT_EQ(app.opened_urls()[0], app.opened_urls()[1]);
  EXPECT_EQ(api->count("/api/app/start"), 1u);
  EXPECT_EQ(card(), "waiting");

  // None held (a ticket just arrived, or a page of the site sent it): a new sign-in.
  cancel(ctx);
  action("signin-again");
  ASSERT_TRUE(eventually([&] { return api->count("/api/app/start") == 2; }));
  ASSERT_TRUE(card_is("waiting"));
  ASSERT_TRUE(eventually([&] { return app.opened_urls().size() == 3; }));
  EXPECT_NE(app.opened_urls()[2], app.opened_urls()[0]);
  stop_all();
}

}  // namespace
}  // namespace kesa::signin
