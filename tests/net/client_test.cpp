/*
 * Tests the network client against the demo site that SiteTest provides: JSON GET and POST, the
 * response size cap, downloads streamed into a file with a running SHA-256, where redirects may
 * lead, time limits, certificate trust, and one client shared by many threads. Each test steers
 * the site for one path with site().fault(...), makes a call, then reads the site's record of what
 * arrived through wait_for_request or requests() to check what was really sent. Parameterized
 * suites give each row a name that becomes the test's name. The helpers below supply a repeatable
 * body, a target file descriptor, a second digest to compare against, and a port that never
 * answers.
 */
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "base/file.h"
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

// Held as std::string so tests can join them into URLs with + and pass them as the path key of
// site().fault and wait_for_request.
const std::string LIST(PROFILE.release_list_path);
const std::string INSTALLER(PROFILE.installer_path);
// 300,000 = 4 × 65,536 + 37,856, so the body ends part-way through a fifth 64 KiB block, and the
// ceiling cases at ±1 byte fall inside that partial block.
constexpr std::size_t INSTALLER_SIZE = 300'000;  // several 64 KiB chunks

std::string bytes_of(std::size_t n) {
  // The fixed seed makes bytes_of(n) return the same bytes on every call, so the body served in
  // SetUp, in Stalled and in the thread test is known in advance and its digest can be computed
  // independently.
  std::mt19937 gen(7);
  std::string out(n, '\0');
  // Each byte is the low 8 bits of one 32-bit draw.
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// The download's target file, as the update check would open it.
struct OutFile {
  // Members are initialized in declaration order: dir must exist before path is built from it, and
  // path before fd opens it, so reordering these three would open the wrong file.
  test::TempDir dir;
  std::filesystem::path path = dir.path() / "download.part";
  // fd is -1 when the file cannot be created, and that -1 is what the download then receives.
  int fd = create_file(path).value_or(-1);
  // The destructor body runs before the members are destroyed, so the descriptor is closed before
  // dir goes away.
  ~OutFile() { close_file(fd); }
  // Reads the file back by path, so it sees exactly the bytes the client wrote through fd.
  std::string content() const { return test::read_file(path); }
};

// The file's digest by another hand than the client's streamed one: coreutils where there is
// one, else the whole file hashed at once.
std::string sha256sum(const std::filesystem::path& file) {
#ifdef _WIN32
  // Hashes the whole file in one call, which is a separate route from the incremental Sha256 that
  // the client feeds as data arrives.
  return to_hex(sha256(test::read_file(file)));
#else
  // The path is single-quoted for the shell; sha256sum prints 64 hex characters followed by the
  // file name.
  FILE* p = ::popen(("sha256sum '" + file.string() + "'").c_str(), "r");
  // 64 hex characters plus one zero byte; only the first 64 bytes of the output are read, which
  // drops the file name.
  char out[65] = {};
  const std::size_t n = std::fread(out, 1, 64, p);
  ::pclose(p);
  // Only the n bytes actually read are returned, so short output gives a short string that fails
  // the comparison instead of matching by accident.
  return std::string(out, n);
#endif
}

// A loopback port that listens but never accepts: connections are never answered.
class SilentPort {
 public:
  SilentPort() {
#ifdef _WIN32
    WSADATA data;
    // Winsock must be started before socket() can be called on Windows.
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves sin_port as 0, so bind lets the system choose a free loopback
    // port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The && chain stops at the first failing step, so listening_ is true only when bind, listen
    // and getsockname all succeed; getsockname then writes the chosen port back into a.
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0 &&
                 ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    // If a step failed, a still holds port 0; tests check listening() before they use the port.
    port_ = ntohs(a.sin_port);
  }
  ~SilentPort() {
#ifdef _WIN32
    ::closesocket(fd_);
#else
    ::close(fd_);
#endif
  }
  // Copying is deleted so the socket is closed exactly once.
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  bool listening() const { return listening_; }
  std::uint16_t port() const { return port_; }

 private:
#ifdef _WIN32
  // On Windows a socket is a SOCKET handle, not an int.
  SOCKET fd_;
#else
  int fd_;
#endif
  bool listening_ = false;
  std::uint16_t port_ = 0;
};

// Calls finish() on the digest, so it is used only after the download has fed it every byte.
std::string hex(Sha256& digest) { return to_hex(digest.finish()); }

TEST(NetConfig, DefaultsAreTheAppsFixedSettings) {
  const net::ClientConfig c = net::default_config();
  // The default config is checked field by field against constants, so a change to any client
  // default fails here.
  EXPECT_EQ(c.origin, config::SITE_ORIGIN);
#ifdef _WIN32
  // The user agent names the platform, so each build expects its own string.
  EXPECT_EQ(c.user_agent, "Mozilla/5.0 (Windows NT 10.0; Win64; x64) KesaApp/0.3.4");
#else
  EXPECT_EQ(c.user_agent, "Mozilla/5.0 (X11; Linux x86_64) KesaApp/0.3.4");
#endif
  // Three separate limits: connecting, a whole JSON exchange, and a whole download.
  EXPECT_EQ(c.limits.connect, 15s);
  EXPECT_EQ(c.limits.json, 20s);
  EXPECT_EQ(c.limits.transfer, 1200s);
  // The redirect and JSON-cap tests below rely on these exact numbers: 10 redirects followed, and
  // 65,536 bytes (64 KiB) of JSON.
  EXPECT_EQ(c.limits.max_redirects, 10);
  EXPECT_EQ(c.limits.json_cap, 65'536u);
  EXPECT_EQ(c.site_ca_pem, build::DEMO_CERT_PEM);
}

// ---- JSON GET ----

TEST_F(SiteTest, GetJsonReadsTheListAndSendsTheClientsHeaders) {
  // get_json and post_json take a path resolved against the config's origin, while download takes
  // a full URL.
  auto doc = net::Client(site_config()).get_json(LIST);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ((*doc)["version"], "0.3.4");

  // The site records each request as JSON, with lower-case header names, so what the client sent
  // can be compared directly.
  auto seen = site().wait_for_request(LIST);
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)["method"], "GET");
  EXPECT_EQ((*seen)["headers"]["user-agent"], net::default_config().user_agent);
  EXPECT_EQ((*seen)["headers"]["cache-control"], "no-cache");
}

class GetJsonStatus : public SiteTest, public ::testing::WithParamInterface<int> {};

// Any status other than the listed success fails with the text "HTTP " followed by the number.
TEST_P(GetJsonStatus, FailsWithTheStatus) {
  site().fault(LIST, {{"status", GetParam()}});
  auto doc = net::Client(site_config()).get_json(LIST);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error(), "HTTP " + std::to_string(GetParam()));
}

// 204 and 304 carry no body, yet they still fail with their status rather than with a parse error.
INSTANTIATE_TEST_SUITE_P(NotOk, GetJsonStatus, ::testing::Values(404, 500, 204, 304));

TEST_F(SiteTest, GetJsonFailsOnABodyThatIsNotJson) {
  site().fault(LIST, {{"status", 200}, {"body", "<html>\nnot json\n</html>"}});
  auto doc = net::Client(site_config()).get_json(LIST);
  ASSERT_FALSE(doc);
  // The parser's message is passed through, but it must fit on one line, which the next check
  // enforces.
  EXPECT_NE(doc.error().find("parse error"), std::string::npos) << doc.error();
  EXPECT_EQ(doc.error().find('\n'), std::string::npos);
}

// ---- JSON POST ----

struct PostCase {
  const char* name;
  nlohmann::json fault;
  net::Status status;
  // null wherever the body is empty, absent or not JSON.
  nlohmann::json value;
};

class PostJson : public SiteTest, public ::testing::WithParamInterface<PostCase> {};

// Unlike get_json, post_json succeeds for any status and returns it with the parsed body, or with
// null when the body does not parse, so callers can read an error payload sent with a 404.
TEST_P(PostJson, ReturnsTheStatusAndTheBodyOrNull) {
  site().fault("/api/app/claim", GetParam().fault);
  auto answer = net::Client(site_config()).post_json("/api/app/claim", {{"secret", "abc"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->first, GetParam().status);
  EXPECT_EQ(answer->second, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PostJson,
    ::testing::Values(
        PostCase{"NotFoundWithJson", {{"status", 404}, {"body", R"({"error":"no"})"}}, 404, {{"error", "no"}}},
        PostCase{"NotFoundWithHtml", {{"status", 404}, {"body", "<h1>Not found</h1>"}}, 404, nullptr},
        PostCase{"OkNotJson", {{"status", 200}, {"body", "ready"}}, 200, nullptr},
        PostCase{"OkEmpty", {{"status", 200}, {"body", ""}}, 200, nullptr},
        PostCase{"NoContent", {{"status", 204}}, 204, nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

// Given {"secret","a b"},{"n",1}, the client sends {"n":1,"secret":"a b"}: compact, with keys in
// sorted order and the space kept as it is.
TEST_F(SiteTest, PostJsonSendsCompactJsonWithItsContentType) {
  auto answer = net::Client(site_config()).post_json("/api/app/claim", {{"secret", "a b"}, {"n", 1}});
  ASSERT_TRUE(answer) << answer.error();
  // With no fault set, the site answers this claim with status gone.
  EXPECT_EQ(answer->first, 200);
  EXPECT_EQ(answer->second, nlohmann::json({{"status", "gone"}}));

  auto seen = site().wait_for_request("/api/app/claim");
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)["method"], "POST");
  EXPECT_EQ((*seen)["body"], R"({"n":1,"secret":"a b"})");
  EXPECT_EQ((*seen)["headers"]["content-type"], "application/json; charset=utf-8");
  EXPECT_EQ((*seen)["headers"]["user-agent"], net::default_config().user_agent);
}

// ---- the JSON cap, both ways ----

class JsonCap : public SiteTest, public ::testing::WithParamInterface<int> {};

// Each size is run through both calls on one client: get_json must fail above the cap, while
// post_json still returns the 200 status and only drops the body to null.
TEST_P(JsonCap, HoldsAtTheLimit) {
  const int size = GetParam();
  site().fault("/big", {{"status", 200}, {"json_size", size}});
  net::Client client(site_config());
  auto got = client.get_json("/big");
  auto posted = client.post_json("/big", nlohmann::json::object());
  ASSERT_TRUE(posted) << posted.error();
  EXPECT_EQ(posted->first, 200);
  if (size <= 65'536) {
    ASSERT_TRUE(got) << got.error();
    // The site's json_size makes a document whose compact dump is exactly that many bytes, so the
    // check confirms that nothing was cut off at the limit.
    EXPECT_EQ(got->dump().size(), static_cast<std::size_t>(size));
    EXPECT_TRUE(posted->second.is_object());
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "the response is bigger than 65536 bytes");
    EXPECT_TRUE(posted->second.is_null());
  }
}

// The two sizes lie either side of the 65,536-byte cap: one is accepted, one is refused.
INSTANTIATE_TEST_SUITE_P(Sizes, JsonCap, ::testing::Values(65'536, 65'537));

// ---- downloads ----

class Download : public SiteTest {
 protected:
  // Every Download test starts with body_ served at INSTALLER; body_ is already set by its
  // initializer when SetUp runs.
  void SetUp() override {
    SiteTest::SetUp();
    site().serve(INSTALLER, body_);
  }
  std::string url() const { return site().origin() + INSTALLER; }
  const std::string body_ = bytes_of(INSTALLER_SIZE);
};

// ceiling_delta is signed so that OneShort can be -1; for example, the ceiling is 299,999 there
// and 300,001 for OneMore.
struct CeilingCase {
  const char* name;
  std::int64_t ceiling_delta;
};

class DownloadCeiling : public Download, public ::testing::WithParamInterface<CeilingCase> {};

TEST_P(DownloadCeiling, StopsAtTheCeilingAndHashesWhatItWrites) {
  const std::uint64_t ceiling = INSTALLER_SIZE + GetParam().ceiling_delta;
  OutFile out;
  Sha256 digest;
  auto got = net::Client(site_config()).download(url(), ceiling, digest, out.fd);
  // Only a ceiling below the body size fails; a ceiling equal to or above the 300,000 bytes gets
  // the whole body.
  if (ceiling < INSTALLER_SIZE) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "the file is bigger than the " + std::to_string(ceiling) + " bytes expected");
    // On overflow the file may hold part of the body, but never more than the ceiling, and only a
    // true prefix of it.
    EXPECT_LE(out.content().size(), ceiling);
    EXPECT_TRUE(body_.starts_with(out.content()));
    return;
  }
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, INSTALLER_SIZE);
  EXPECT_EQ(out.content(), body_);
  // Three-way agreement: the streamed digest equals an independent digest of the written file,
  // which equals the digest of the served body.
  EXPECT_EQ(hex(digest), sha256sum(out.path));
  EXPECT_EQ(sha256sum(out.path), to_hex(sha256(body_)));
}

INSTANTIATE_TEST_SUITE_P(Ceilings, DownloadCeiling,
                         ::testing::Values(CeilingCase{"Exact", 0}, CeilingCase{"OneShort", -1},
                                           CeilingCase{"OneMore", 1}),
                         [](const auto& p) { return std::string(p.param.name); });

// Downloads must carry the same no-cache and user-agent headers as the JSON calls.
TEST_F(Download, SendsTheClientsHeaders) {
  OutFile out;
  Sha256 digest;
  ASSERT_TRUE(net::Client(site_config()).download(url(), INSTALLER_SIZE, digest, out.fd));
  auto seen = site().wait_for_request(INSTALLER);
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)["headers"]["cache-control"], "no-cache");
  EXPECT_EQ((*seen)["headers"]["user-agent"], net::default_config().user_agent);
}

// bytes is the count download must return; failure, when set, is the exact error expected;
// digest_matches tells whether the streamed digest should equal the real body's.
struct FaultCase {
  const char* name;
  nlohmann::json fault;
  std::optional<std::uint64_t> bytes;  // none: the download fails
  std::string failure;                 // the exact text, when it is ours
  bool digest_matches = true;
};

class DownloadFault : public Download, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DownloadFault, ReportsWhatCame) {
  const auto& c = GetParam();
  site().fault(INSTALLER, c.fault);
  OutFile out;
  Sha256 digest;
  auto got = net::Client(site_config()).download(url(), INSTALLER_SIZE, digest, out.fd);
  // Whatever was written must be a prefix of the body, except in rows where digest_matches is
  // false.
  EXPECT_TRUE(body_.starts_with(out.content()) || !c.digest_matches);
  if (!c.bytes) {
    ASSERT_FALSE(got);
    if (!c.failure.empty()) {
      EXPECT_EQ(got.error(), c.failure);
    }
    // Even when the text comes from the transport and is not pinned down, a failure must always
    // explain itself.
    EXPECT_FALSE(got.error().empty());
    return;
  }
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, *c.bytes);
  EXPECT_EQ(out.content().size(), *c.bytes);
  // The digest equals the true body's digest exactly when the row says it should.
  EXPECT_EQ(hex(digest) == to_hex(sha256(body_)), c.digest_matches);
}

// OneByteShort succeeds with 299,999 bytes and a different digest; OneByteLong fails on the
// 300,000-byte ceiling; WrongDigest succeeds with all 300,000 bytes, because download reports a
// count and leaves comparing the digest to its caller; Redirected follows 3 hops.
INSTANTIATE_TEST_SUITE_P(
    Faults, DownloadFault,
    ::testing::Values(
        FaultCase{"NotFound", {{"status", 404}}, std::nullopt, "HTTP 404"},
        FaultCase{"ServerError", {{"status", 503}}, std::nullopt, "HTTP 503"},
        FaultCase{"ResetMidBody", {{"reset", true}}, std::nullopt, ""},
        FaultCase{"OneByteShort", {{"length", -1}}, INSTALLER_SIZE - 1, "", false},
        FaultCase{"OneByteLong", {{"length", 1}}, std::nullopt,
                  "the file is bigger than the " + std::to_string(INSTALLER_SIZE) + " bytes expected"},
        FaultCase{"WrongDigest", {{"wrong_digest", true}}, INSTALLER_SIZE, "", false},
        FaultCase{"Redirected", {{"redirects", 3}}, INSTALLER_SIZE}),
    [](const auto& p) { return std::string(p.param.name); });

#ifndef _WIN32
TEST_F(Download, AFailedWriteIsTheFileSystemsText) {
  // Every write to /dev/full fails with ENOSPC, so this tests how a write error is reported; that
  // device exists only on POSIX systems.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  Sha256 digest;
  auto got = net::Client(site_config()).download(url(), INSTALLER_SIZE, digest, full);
  ::close(full);
  ASSERT_FALSE(got);
  // The error is the system's own text for the errno, passed through unchanged.
  EXPECT_EQ(got.error(), "No space left on device");
}
#endif

// ---- redirects ----

TEST_F(SiteTest, FollowsTenRedirectsAndNotEleven) {
  net::Client client(site_config());
  // The second fault call replaces the first on the same path, so one client sees 10 hops and then
  // 11.
  site().fault(LIST, {{"redirects", 10}});
  auto ten = client.get_json(LIST);
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ((*ten)["version"], "0.3.4");

  site().fault(LIST, {{"redirects", 11}});
  auto eleven = client.get_json(LIST);
  ASSERT_FALSE(eleven);
  // The eleventh hop is refused with this exact text, matching limits.max_redirects of 10.
  EXPECT_EQ(eleven.error(), "Maximum (10) redirects followed");
}

TEST_F(SiteTest, APostRedirectedWith307IsPostedAgain) {
  // Two hops on a POST still end in the claim's answer, so the body was sent again at each hop.
  site().fault("/api/app/claim", {{"redirects", 2}});
  auto answer = net::Client(site_config()).post_json("/api/app/claim", {{"secret", "abc"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->first, 200);
  EXPECT_EQ(answer->second, nlohmann::json({{"status", "gone"}}));
}

// Where a redirect may lead: only ever to https, and a POST body only back to its own
// origin. Each is refused before anything is sent on, so the site sees the first request only.
struct RedirectCase {
  const char* name;
  // path is the path the site redirects away from; op chooses which client call makes the first
  // request.
  std::string path;
  enum { Get, Post, Fetch } op;
  std::string scheme, host;  // where the site points
  int redirect_status;
  std::string failure;
};

// The site's plain http listener (where its game frames come from).
std::string http_port() {
  const std::string other = test::demo_site().other_origin();
  return other.substr(other.rfind(':') + 1);
}

class Redirect : public SiteTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(Redirect, IsRefusedBeforeAnythingIsSentOn) {
  const auto& c = GetParam();
  site().serve(INSTALLER, bytes_of(1000));
  // http targets point at the site's live plain listener, so a hop that was wrongly followed would
  // reach a server and appear in the request record.
  const std::string port = c.scheme == "http" ? http_port() : std::to_string(site().port());
  const std::string target = c.scheme + "://" + c.host + ":" + port + c.path;
  // The site answers c.path with the given status and a Location of target.
  site().fault(c.path, {{"location", target}, {"redirect_status", c.redirect_status}});
  net::Client client(site_config());
  std::string failure;
  if (c.op == RedirectCase::Get) {
    failure = client.get_json(c.path).error();
  } else if (c.op == RedirectCase::Post) {
    failure = client.post_json(c.path, {{"secret", "abc"}}).error();
  } else {
    OutFile out;
    Sha256 digest;
    failure = client.download(site().origin() + c.path, 1000, digest, out.fd).error();
    // A refused hop must leave the target file empty.
    EXPECT_EQ(out.content(), "");
  }
  EXPECT_EQ(failure, c.failure + c.scheme + "://" + c.host);
  const auto seen = site().requests();
  // Exactly one request recorded, over https: the redirect target was never contacted.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["scheme"], "https");
}

const std::string HOST(config::SITE_HOST);
const std::string DOWNGRADE = "refused a redirect from https to ";
const std::string RESENT = "refused to send the request body on to another origin: ";

// Any http target is refused as a downgrade, whatever the method or status, including 303, which
// would drop the body; an https target on another host is refused only for a POST kept as a POST
// by 307 or 308.
INSTANTIATE_TEST_SUITE_P(
    Redirects, Redirect,
    ::testing::Values(RedirectCase{"JsonToHttp", LIST, RedirectCase::Get, "http", HOST, 302, DOWNGRADE},
                      RedirectCase{"JsonToHttpOtherHost", LIST, RedirectCase::Get, "http", "games.localhost", 301, DOWNGRADE},
                      RedirectCase{"DownloadToHttp", INSTALLER, RedirectCase::Fetch, "http", HOST, 302, DOWNGRADE},
                      RedirectCase{"PostToHttp", "/api/app/claim", RedirectCase::Post, "http", HOST, 307, DOWNGRADE},
                      RedirectCase{"PostTurnedGetToHttp", "/api/app/claim", RedirectCase::Post, "http", HOST, 303, DOWNGRADE},
                      RedirectCase{"Post307ToOtherHost", "/api/app/start", RedirectCase::Post, "https", "www." + HOST, 307, RESENT},
                      RedirectCase{"Post308ToOtherHost", "/api/app/claim", RedirectCase::Post, "https", "games.localhost", 308, RESENT}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SiteTest, APostTurnedIntoAGetMayGoToAnotherOrigin) {
  // 303 drops the body, so it may lead anywhere over https; the www host is not trusted with
  // the site's certificate, so the hop fails there, not at the rule.
  site().fault("/api/app/start", {{"location", "https://www." + HOST + ":" + std::to_string(site().port()) + "/x"},
                                  {"redirect_status", 303}});
  // A 303 drops the body, so the origin rule lets the hop through, and the failure comes from the
  // certificate instead.
  auto answer = net::Client(site_config()).post_json("/api/app/start", {{"secret", "abc"}});
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("certificate"), std::string::npos) << answer.error();
}

// A plain http URL is refused before any connection, so the site records nothing.
TEST_F(Download, APlainHttpAddressIsNeverAsked) {
  OutFile out;
  Sha256 digest;
  const std::string plain = "http://" + HOST + ":" + http_port() + INSTALLER;
  auto got = net::Client(site_config()).download(plain, INSTALLER_SIZE, digest, out.fd);
  ASSERT_FALSE(got);
  // The error gives the scheme and host of the address, without port or path.
  EXPECT_EQ(got.error(), "not an https address: http://" + HOST);
  EXPECT_TRUE(site().requests().empty());
}

// ---- time limits, on a client with short ones ----

constexpr net::Limits SHORT{.connect = 1s, .json = 1s, .transfer = 1500ms};

struct StallCase {
  const char* name;
  std::string path;
  nlohmann::json fault;
  enum { Get, Post, Fetch } op;
};

class Stalled : public SiteTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(Stalled, EndsWithTheClientsTimeOut) {
  const auto& c = GetParam();
  // value("stall", "") gives "" for rows without a stall, so only header stalls are skipped under
  // Wine.
  if (test::under_wine() && c.fault.value("stall", "") == "headers") {
    GTEST_SKIP() << "Wine's WinHTTP neither times out nor lets the watchdog cancel a wait for headers";
  }
  // The download rows need the body served; the JSON rows ignore it.
  site().serve(INSTALLER, bytes_of(INSTALLER_SIZE));
  site().fault(c.path, c.fault);
  // The 1s connect, 1s JSON and 1.5s transfer limits from SHORT keep each stall short.
  net::Client client(site_config(SHORT));
  const auto start = std::chrono::steady_clock::now();
  std::string failure;
  if (c.op == StallCase::Get) {
    failure = client.get_json(c.path).error();
  } else if (c.op == StallCase::Post) {
    failure = client.post_json(c.path, {{"code", "x"}}).error();
  } else {
    OutFile out;
    Sha256 digest;
    failure = client.download(site().origin() + c.path, INSTALLER_SIZE, digest, out.fd).error();
  }
  const auto took = std::chrono::steady_clock::now() - start;
  // Every stall, including a slow trickle that never stops outright, must end with the timeout's
  // message.
  EXPECT_TRUE(failure.starts_with("Operation timed out after")) << failure;
  // The failure must come no sooner than the limit for that kind of call (1.5s for a download, 1s
  // otherwise) and well before 10s.
  EXPECT_GE(took, c.op == StallCase::Fetch ? SHORT.transfer : SHORT.json);
  EXPECT_LT(took, 10s);
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, Stalled,
    ::testing::Values(StallCase{"JsonBeforeHeaders", LIST, {{"stall", "headers"}}, StallCase::Get},
                      StallCase{"JsonMidBody", LIST, {{"stall", "body"}}, StallCase::Get},
                      StallCase{"PostBeforeHeaders", "/api/app/start", {{"stall", "headers"}}, StallCase::Post},
                      StallCase{"DownloadMidBody", INSTALLER, {{"stall", "body"}}, StallCase::Fetch},
                      StallCase{"DownloadTooSlow", INSTALLER, {{"rate", 50'000}}, StallCase::Fetch}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(NetLimits, APortThatNeverAcceptsFailsToConnect) {
  if (test::under_wine()) GTEST_SKIP() << "Wine's WinHTTP neither times out nor lets the watchdog cancel a handshake";
  const SilentPort silent;
  ASSERT_TRUE(silent.listening());
  // The connect limit is 1s and the exchange limit 30s, so ending within [1s, 10s) shows that the
  // connect limit governed.
  net::ClientConfig c = site_config({.connect = 1s, .json = 30s});
  c.origin = "https://" + std::string(config::SITE_HOST) + ":" + std::to_string(silent.port());
  const auto start = std::chrono::steady_clock::now();
  auto got = net::Client(c).get_json(LIST);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().empty());
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 10s) << "the connect limit, not the exchange's, must end it";
}

// ---- trust ----

TEST_F(SiteTest, TheSitesCertificateCountsForTheSiteHostOnly) {
  // The demo certificate names the "www." host too; only the client's own rule keeps it out.
  const std::string other = "https://www." + std::string(config::SITE_HOST) + ":" + std::to_string(site().port());
  Sha256 digest;
  OutFile out;
  // The ceiling is far above the body size, so only the certificate check can be the reason for
  // failure.
  auto got = net::Client(site_config()).download(other + INSTALLER, 1'000'000, digest, out.fd);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("certificate"), std::string::npos) << got.error();
}

// A second server with a self-signed certificate of its own, for its own name and for the
// site host's: refused under either name, before the request body leaves.
TEST_F(SiteTest, AnotherServersOwnCertificateIsRefusedForEitherName) {
  // foreign_port() is 0 when no second https server runs, and the test is skipped then.
  if (site().foreign_port() == 0) GTEST_SKIP() << "no second https host in this run (tests/support/net-servers.sh)";
  for (const std::string& host : {std::string("evil.localhost"), std::string(config::SITE_HOST)}) {
    net::ClientConfig c = site_config();
    c.origin = "https://" + host + ":" + std::to_string(site().foreign_port());
    auto answer = net::Client(c).post_json("/api/app/claim", {{"secret", "abc"}});
    ASSERT_FALSE(answer) << host;
    EXPECT_NE(answer.error().find("certificate"), std::string::npos) << answer.error();
  }
  // The secret "abc" must not appear in any request the site recorded.
  for (const auto& seen : site().requests()) EXPECT_EQ(seen.dump().find("abc"), std::string::npos) << seen;
}

TEST_F(SiteTest, WithoutTheSitesCertificateTheSiteIsNotTrusted) {
  net::ClientConfig c = site_config();
  // With no PEM, the site's certificate has nothing to chain to.
  c.site_ca_pem.clear();
  auto got = net::Client(c).get_json(LIST);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("certificate"), std::string::npos) << got.error();
}

// ---- many threads at once ----

TEST_F(SiteTest, EightThreadsShareOneClient) {
  const std::string body = bytes_of(INSTALLER_SIZE);
  const std::string digest_hex = to_hex(sha256(body));
  site().serve(INSTALLER, body);
  net::Client client(site_config());
  // Threads count results concurrently, so the counters are atomic.
  std::atomic<int> right{0}, wrong{0};
  std::vector<std::thread> threads;
  // 8 threads × 6 calls = 48; (t + i) % 3 makes each thread run each kind of call twice, and at
  // any moment different threads are on different kinds.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) {
        bool good = false;
        switch ((t + i) % 3) {
          case 0: {
            auto doc = client.get_json(LIST);
            good = doc && (*doc)["version"] == "0.3.4";
            break;
          }
          case 1: {
            auto answer = client.post_json("/api/app/claim", {{"secret", std::to_string(t * 100 + i)}});
            good = answer && answer->first == 200 && answer->second["status"] == "gone";
            break;
          }
          default: {
            // Each download gets its own file and digest; only the client is shared.
            OutFile out;
            Sha256 digest;
            auto got = client.download(site().origin() + INSTALLER, INSTALLER_SIZE, digest, out.fd);
            good = got && *got == INSTALLER_SIZE && hex(digest) == digest_hex;
          }
        }
        (good ? right : wrong)++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(right, 48);
  EXPECT_EQ(wrong, 0);
}

TEST(NetShared, TheProcessClientIsMadeOnceForManyFirstCallers) {
  // A proxy that refuses at once keeps these calls off whatever runs at the build's origin.
  test::ScopedEnv proxy("https_proxy", "http://127.0.0.1:1");
  test::ScopedEnv no_proxy("no_proxy", std::nullopt);
  test::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // net::get_json uses the process-wide client, which all eight threads reach for the first
      // time together.
      auto got = net::get_json("/robots.txt");
      answered += !got && !got.error().empty();
    });
  }
  for (auto& t : threads) t.join();
  // Each of the eight calls must come back with a failure that has text, none hanging or crashing
  // while the shared client is created.
  EXPECT_EQ(answered, 8);
}

}  // namespace
}  // namespace kesa
