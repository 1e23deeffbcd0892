// The demo site's own behaviour that later suites lean on: its pages, the sign-in API, the
// landing page, the request record and going away.
#include <curl/curl.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/encoding.h"
#include "base/sha256.h"
#include "main/config.h"
#include "main/profile.h"
#include "net/client.h"
#include "net_test.h"

namespace kesa {
namespace {

KESA_ROWS_PRINT_AS_THEIR_NAMES

using namespace std::chrono_literals;
using test::site_config;
using test::SiteTest;

// status stays 0 when no response arrives; only the last Location and Set-Cookie headers are kept.
struct Page {
  long status = 0;
  std::string location, set_cookie, body;
};

// A plain GET as a browser would send it, redirects not followed.
Page fetch(const std::string& url) {
  Page page;
  CURL* h = curl_easy_init();
  // Trusts the demo site's certificate from the source tree.
  const std::string ca = std::string(KESA_SOURCE_DIR) + "/.demo/cert.pem";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  // An empty proxy disables any proxy set in the environment, so requests go directly to the site.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_USERAGENT, "test-browser/1");
  // Keeps libcurl from using signals for timeouts, which matters when tests run calls on other
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
  // No redirect following is set, so a 302 and its Location reach the test unchanged.
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &page.body);
  // The unary + turns the captureless lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs; libcurl passes size as 1, so n is the byte count.
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* p, std::size_t, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, n);
    return n;
  });
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &page);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, +[](char* p, std::size_t, std::size_t n, void* out) {
    std::string line(p, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    auto& pg = *static_cast<Page*>(out);
    // The match is case-sensitive; 10 and 12 are the lengths of "Location: " and "Set-Cookie: ".
    if (line.starts_with("Location: ")) pg.location = line.substr(10);
    if (line.starts_with("Set-Cookie: ")) pg.set_cookie = line.substr(12);
    // Returning n tells libcurl the whole header was taken; any other value would abort the
    // transfer.
    return n;
  });
  // The result code is ignored; a failed transfer shows up as status 0 and an empty body.
  curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &page.status);
  curl_easy_cleanup(h);
  return page;
}

struct PageCase {
  const char* name;
  std::string path;
  // Substrings that must each appear in the page body.
  std::vector<std::string> holds;
};

class Pages : public SiteTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(Pages, ServeWhatTheTestsLookFor) {
  auto page = fetch(site().origin() + GetParam().path);
  EXPECT_EQ(page.status, 200);
  for (const auto& text : GetParam().holds) EXPECT_NE(page.body.find(text), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Site, Pages,
    ::testing::Values(PageCase{"Home", "/", {"/games/orbit", "/popups", "/links", "/long", "/download"}},
                      PageCase{"Popups", "/popups", {"window.open('/games/orbit')",
                                                     "window.open('https://example.localhost/", "target=\"_blank\""}},
                      PageCase{"Links", "/links", {"href=\"https://example.localhost/", "href=\"mailto:"}},
                      PageCase{"Long", "/long", {"id=\"s60\"", "id=\"end\""}},
                      PageCase{"Robots", "/robots.txt", {"User-agent: *"}},
                      PageCase{"Download", "/download", {"Get Kesa"}},
                      PageCase{"DownloadFailed", "/download?app=failed", {"Kesa couldn't start"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SiteTest, GamePagesFrameTheGameFromTheSiteOrAnotherHost) {
  struct Case {
    std::string page, frame;
  } cases[] = {
      {"/games/orbit", "/play/orbit"},
      {"/elsewhere", site().other_origin() + "/play/orbit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    auto page = fetch(site().origin() + c.page);
    EXPECT_NE(page.body.find("<iframe id=\"game\" src=\"" + c.frame + "\""), std::string::npos);
    // A frame path that starts with "/" is resolved against the site's origin; otherwise it is
    // already a full URL.
    auto game = fetch(c.frame.starts_with("/") ? site().origin() + c.frame : c.frame);
    EXPECT_EQ(game.status, 200);
    EXPECT_NE(game.body.find("<canvas"), std::string::npos);
  }
}

TEST_F(SiteTest, RecordsEveryRequestWithItsHeaders) {
  fetch(site().origin() + "/links?from=test");
  net::Client(site_config()).get_json("/robots.txt");
  auto seen = site().requests();
  // Exactly two records, in the order the requests were made.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["method"], "GET");
  EXPECT_EQ(seen[0]["path"], "/links?from=test");
  // The host field includes the port, as sent in the Host header.
  EXPECT_EQ(seen[0]["host"], std::string(config::SITE_HOST) + ":" + std::to_string(site().port()));
  EXPECT_EQ(seen[0]["headers"]["user-agent"], "test-browser/1");
  EXPECT_EQ(seen[1]["headers"]["user-agent"], net::default_config().user_agent);
  // One line per request in the state folder too.
  EXPECT_EQ(std::ranges::count(test::read_file(site().state_dir() / "requests.jsonl"), '\n'), 2);
}

// ---- sign-in ----

struct Verifier {
  // A secret that differs on each run, so it never matches a sign-in left over on the same site.
  std::string secret = "verifier-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  std::string challenge() const {
    // The challenge is the base64url form of the secret's SHA-256; the site links the claim to the
    // start through it.
    const Digest d = sha256(secret);
    return base64url(d);
  }
};

TEST_F(SiteTest, SignInGoesFromPendingToReadyOnce) {
  net::Client client(site_config());
  Verifier v;
  auto claim = [&] { return client.post_json("/api/app/claim", {{"secret", v.secret}}); };

  // Order matters: start registers the challenge; claim then stays pending until the site
  // completes the sign-in.
  auto started = client.post_json("/api/app/start", {{"code", v.challenge()}});
  ASSERT_TRUE(started);
  EXPECT_EQ(started->first, 200);
  EXPECT_EQ(claim()->second, nlohmann::json({{"status", "pending"}}));
  EXPECT_EQ(fetch(site().origin() + "/app/signin?c=" + v.challenge()).status, 200);

  // signin("complete") returns the challenge it completed, which must be the one started here.
  EXPECT_EQ(site().signin("complete")["challenge"], v.challenge());
  auto ready = claim();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->second["status"], "ready");
  // The ticket is given once, as 43 base64url characters, and the following claim finds it gone.
  EXPECT_TRUE(is_base64url(ready->second["ticket"].get<std::string>(), 43));
  EXPECT_EQ(claim()->second, nlohmann::json({{"status", "gone"}}));
}

TEST_F(SiteTest, AnExpiredSignInIsGone) {
  net::Client client(site_config());
  Verifier v;
  ASSERT_EQ(client.post_json("/api/app/start", {{"code", v.challenge()}})->first, 200);
  // signin("expire", ...) expires this one challenge, after which its claim answers gone.
  site().signin("expire", v.challenge());
  EXPECT_EQ(client.post_json("/api/app/claim", {{"secret", v.secret}})->second, nlohmann::json({{"status", "gone"}}));
}

TEST_F(SiteTest, StartRefusesAMalformedChallenge) {
  auto answer = net::Client(site_config()).post_json("/api/app/start", {{"code", "short"}});
  ASSERT_TRUE(answer);
  // post_json still succeeds on a 400, since it returns the status instead of failing.
  EXPECT_EQ(answer->first, 400);
}

TEST_F(SiteTest, TheSignInPageCompletesTheSignInAndLinksBackToTheApp) {
  net::Client client(site_config());
  Verifier v;
  ASSERT_EQ(client.post_json("/api/app/start", {{"code", v.challenge()}})->first, 200);
  // What the browser's "Sign in" button posts.
  auto done = client.post_json("/app/signin?c=" + v.challenge(), nlohmann::json::object());
  ASSERT_TRUE(done);
  EXPECT_NE(fetch(site().origin() + "/app/signin?c=" + v.challenge()).body.find("href=\"kesa://signin\""),
            std::string::npos);
  EXPECT_EQ(client.post_json("/api/app/claim", {{"secret", v.secret}})->second["status"], "ready");
}

struct FinishCase {
  const char* name;
  // to is the return target asked for; location is where the site must actually redirect.
  std::string to;
  std::string location;
};

class Finish : public SiteTest, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(Finish, SignsInWithTheTicketOnceAndStaysOnTheSite) {
  net::Client client(site_config());
  Verifier v;
  ASSERT_EQ(client.post_json("/api/app/start", {{"code", v.challenge()}})->first, 200);
  site().signin("complete");
  const std::string ticket = client.post_json("/api/app/claim", {{"secret", v.secret}})->second["ticket"];

  // Percent-encodes to so that "/", "?" and "\" reach the site as one query value; the string is
  // freed with curl_free.
  char* to = curl_easy_escape(nullptr, GetParam().to.c_str(), 0);
  const std::string url = site().origin() + "/app/finish?t=" + ticket + "&to=" + to;
  curl_free(to);
  auto first = fetch(url);
  // The first use of a ticket redirects with a session cookie.
  EXPECT_EQ(first.status, 302);
  EXPECT_EQ(first.location, GetParam().location);
  EXPECT_TRUE(first.set_cookie.starts_with("kesa_session=")) << first.set_cookie;
  // A second use of the same URL is refused with 400.
  EXPECT_EQ(fetch(url).status, 400) << "a ticket signs in once";
}

// Only a same-site path is kept; an absolute URL, a scheme-relative "//" and the "/\" form all
// send the user to "/".
INSTANTIATE_TEST_SUITE_P(ReturnPaths, Finish,
                         ::testing::Values(FinishCase{"Path", "/games/orbit?x=1", "/games/orbit?x=1"},
                                           FinishCase{"OtherHost", "https://example.localhost/", "/"},
                                           FinishCase{"SchemeRelative", "//example.localhost/", "/"},
                                           FinishCase{"Backslash", "/\\example.localhost", "/"}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- going away ----

TEST_F(SiteTest, GoingAwayRefusesConnectionsUntilItComesBack) {
  net::Client client(site_config());
  ASSERT_TRUE(client.get_json(PROFILE.release_list_path));
  // Between go_away and come_back, connections are refused, and the same client works again
  // afterwards.
  site().go_away();
  auto away = client.get_json(PROFILE.release_list_path);
  ASSERT_FALSE(away);
  EXPECT_NE(away.error().find("Couldn't connect"), std::string::npos) << away.error();
  site().come_back();
  EXPECT_TRUE(client.get_json(PROFILE.release_list_path));
}

TEST_F(SiteTest, GoingAwayEndsAStalledReplyAtOnce) {
  site().fault(std::string(PROFILE.release_list_path), {{"stall", "body"}});
  net::Client client(site_config());
  // get_json runs on another thread so the site can be sent away while the reply is stalled.
  auto pending = std::async(std::launch::async, [&] { return client.get_json(PROFILE.release_list_path); });
  // Waiting until the request has arrived makes go_away happen in the middle of the reply, not
  // before it.
  ASSERT_TRUE(site().wait_for_request(std::string(PROFILE.release_list_path)));
  site().go_away();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(pending.get());
  // Brings the shared site back for the tests that follow.
  site().come_back();
}

TEST(DemoSite, StopsWhileARequestStalls) {
  // A site of its own, so destroying it does not touch the shared one.
  auto own = std::make_unique<test::DemoSite>();
  own->fault(std::string(PROFILE.release_list_path), {{"stall", "headers"}});
  net::ClientConfig c = site_config();
  c.origin = own->origin();
  net::Client client(c);
  auto pending = std::async(std::launch::async, [&] { return client.get_json(PROFILE.release_list_path); });
  ASSERT_TRUE(own->wait_for_request(std::string(PROFILE.release_list_path)));
  const auto start = std::chrono::steady_clock::now();
  // Destroying the site must take less than 5s even with a request hung waiting for headers.
  own.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  // The pending call then ends, and it ends with a failure.
  EXPECT_FALSE(pending.get());
}

}  // namespace
}  // namespace kesa
