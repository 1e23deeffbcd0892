// The demo site for a test binary: started on free loopback ports on first use, stopped when
// the tests end (and by itself if the test process dies). See site/README.md for its control
// channel; the helpers below wrap it.
//
//   auto& site = kesa::test::demo_site();
//   site.fault("/download/linux/latest.json", {{"status", 404}});
//   auto seen = site.wait_for_request("/api/app/claim");
//
// Needs KESA_SOURCE_DIR defined, libcurl, nlohmann-json and GoogleTest. A Windows test
// program under Wine starts no Linux program: tests/support/net-servers.sh runs the site beside
// it and names its ports; the control channel is then spoken over Winsock.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <curl/curl.h>
#endif
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/config.h"
#ifndef _WIN32
#include "support/child.h"
#endif
#include "unit/test_support.h"

namespace kesa::test {

class DemoSite {
 public:
  struct Options {
    std::uint16_t port = 0;  // 0: any free port
    std::vector<std::string> extra_args;
  };

  DemoSite() : DemoSite(Options()) {}
#ifdef _WIN32
  explicit DemoSite(Options) {
    const char* ports = std::getenv("KESA_DEMO_SITE_PORTS");
    if (ports == nullptr) {
      ADD_FAILURE() << "no demo site: run this under tests/support/net-servers.sh";
      return;
    }
    ports_ = nlohmann::json::parse(ports, nullptr, false);
  }
  ~DemoSite() = default;
#else
  explicit DemoSite(Options options) {
    const std::string src = KESA_SOURCE_DIR;
    std::vector<std::string> argv{"python3",     src + "/site/server.py", "--port", std::to_string(options.port),
                                  "--cert",      src + "/.demo/cert.pem", "--key",  src + "/.demo/key.pem",
                                  "--state",     state_.path().string(),  "--site-host",
                                  std::string(config::SITE_HOST),         "--exit-with-stdin"};
    argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());
    // Under tests/support/foreign-host.sh: a second https host with a certificate of its own.
    const char* foreign_cert = std::getenv("KESA_FOREIGN_CERT");
    const char* foreign_key = std::getenv("KESA_FOREIGN_KEY");
    if (foreign_cert != nullptr && foreign_key != nullptr) {
      argv.insert(argv.end(), {"--foreign-cert", foreign_cert, "--foreign-key", foreign_key});
    }
    child_ = std::make_unique<Child>(argv);
    auto line = child_->read_line(std::chrono::seconds(20));
    if (!line) {
      ADD_FAILURE() << "the demo site did not start";
      return;
    }
    ports_ = nlohmann::json::parse(*line, nullptr, false);
  }
  ~DemoSite() { child_->stop(); }
  const std::filesystem::path& state_dir() const { return state_.path(); }
#endif
  DemoSite(const DemoSite&) = delete;
  DemoSite& operator=(const DemoSite&) = delete;

  std::uint16_t port() const { return ports_.value("port", std::uint16_t{0}); }
  std::uint16_t control_port() const { return ports_.value("control_port", std::uint16_t{0}); }
  // The site as the app names it: the build's site host on this site's port.
  std::string origin() const { return "https://" + std::string(config::SITE_HOST) + ":" + std::to_string(port()); }
  // Another host, plain http: where the game frames come from.
  std::string other_origin() const {
    return "http://games.localhost:" + std::to_string(ports_.value("http_port", 0));
  }
  // The second https host, when there is one (see foreign-host.sh); files for it are served
  // under "foreign:" + path, and its requests are recorded with the scheme "foreign".
  std::string foreign_origin() const { return "https://evil.localhost:" + std::to_string(foreign_port()); }
  std::uint16_t foreign_port() const { return ports_.value("foreign_port", std::uint16_t{0}); }

  // POST /__control/<name> with a JSON body; the answer's JSON, null when the call failed.
  nlohmann::json control(const std::string& name, const nlohmann::json& body = nlohmann::json::object(),
                         std::chrono::seconds bound = std::chrono::seconds(10)) {
    return call("POST", "/__control/" + name, body.dump(), bound);
  }

  // Back to the start: no faults, no served files, no sign-ins, an empty request record.
  void reset() { control("reset"); }
  // A fault on one path (see site/README.md); an empty fault clears it.
  void fault(const std::string& path, nlohmann::json fault) {
    fault["path"] = path;
    control("fault", fault);
  }
  // Serves these bytes at path with 200.
  void serve(const std::string& path, const std::string& bytes, const std::string& type = "application/octet-stream") {
    std::string query = "/__control/file?path=" + escape(path) + "&type=" + escape(type);
    call("POST", query, bytes, std::chrono::seconds(30));
  }
  // Lists a release and serves its installer; answers the listed document and both paths.
  nlohmann::json release(const nlohmann::json& spec) { return control("release", spec, std::chrono::seconds(30)); }
  // The browser side of a sign-in ("complete" or "expire"), the newest one unless named.
  nlohmann::json signin(const std::string& action, const std::string& challenge = "") {
    nlohmann::json body{{"action", action}};
    if (!challenge.empty()) body["challenge"] = challenge;
    return control("signin", body);
  }
  void go_away() { control("away"); }
  void come_back() { control("back"); }

  // Every request recorded since the index `since`, oldest first.
  std::vector<nlohmann::json> requests(std::size_t since = 0) {
    auto all = call("GET", "/__control/requests?since=" + std::to_string(since), "", std::chrono::seconds(10));
    return all.is_array() ? all.get<std::vector<nlohmann::json>>() : std::vector<nlohmann::json>{};
  }
  // The first request to `path` (without its query) at or after `since`, waiting at most `bound`.
  std::optional<nlohmann::json> wait_for_request(const std::string& path,
                                                 std::chrono::milliseconds bound = std::chrono::seconds(10),
                                                 std::size_t since = 0, const std::string& method = "") {
    std::string query = "/__control/wait?path=" + escape(path) + "&since=" + std::to_string(since) +
                        "&timeout=" + std::to_string(bound.count() / 1000.0);
    if (!method.empty()) query += "&method=" + method;
    auto answer = call("GET", query, "", std::chrono::duration_cast<std::chrono::seconds>(bound) + std::chrono::seconds(5));
    if (!answer.is_object() || answer["request"].is_null()) return std::nullopt;
    return answer["request"];
  }

 private:
  // Percent-encodes all but the unreserved characters.
  static std::string escape(const std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        out += static_cast<char>(c);
      } else {
        out += {'%', hex[c >> 4], hex[c & 15]};
      }
    }
    return out;
  }

#ifdef _WIN32
  // One HTTP/1.0 exchange with the control port: the answer's body once the site closes.
  nlohmann::json call(const std::string& method, const std::string& target, const std::string& body,
                      std::chrono::seconds bound) {
    static const bool started = [] {
      WSADATA data;
      return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    const SOCKET s = started ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
    if (s == INVALID_SOCKET) {
      ADD_FAILURE() << "demo site control " << target << ": no socket";
      return nullptr;
    }
    const DWORD ms = static_cast<DWORD>(std::chrono::milliseconds(bound).count());
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(control_port());
    const std::string request = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string answer;
    bool sent = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    for (std::size_t at = 0; sent && at < request.size();) {
      const int n = ::send(s, request.data() + at, static_cast<int>(request.size() - at), 0);
      sent = n > 0;
      at += sent ? static_cast<std::size_t>(n) : 0;
    }
    char buffer[65536];
    for (int n; sent && (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::closesocket(s);
    const std::size_t head_end = answer.find("\r\n\r\n");
    if (!sent || !answer.starts_with("HTTP/1.") || head_end == std::string::npos) {
      ADD_FAILURE() << "demo site control " << target << ": no answer";
      return nullptr;
    }
    return nlohmann::json::parse(answer.substr(head_end + 4), nullptr, false);
  }
#else
  nlohmann::json call(const std::string& method, const std::string& target, const std::string& body,
                      std::chrono::seconds bound) {
    CURL* h = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(control_port()) + target;
    std::string answer;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(bound.count()));
    if (method == "POST") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* p, std::size_t, std::size_t n, void* out) {
      static_cast<std::string*>(out)->append(p, n);
      return n;
    });
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK) {
      ADD_FAILURE() << "demo site control " << target << ": " << curl_easy_strerror(rc);
      return nullptr;
    }
    return nlohmann::json::parse(answer, nullptr, false);
  }

  TempDir state_;
  std::unique_ptr<Child> child_;
#endif
  nlohmann::json ports_ = nlohmann::json::object();
};

namespace detail {
inline std::unique_ptr<DemoSite>& shared_demo_site() {
  static std::unique_ptr<DemoSite> site;
  return site;
}

// Stops the shared site when the tests are over.
class DemoSiteEnvironment final : public ::testing::Environment {
 public:
  void TearDown() override { shared_demo_site().reset(); }
};
inline ::testing::Environment* const demo_site_environment =
    ::testing::AddGlobalTestEnvironment(new DemoSiteEnvironment);
}  // namespace detail

// The test binary's one demo site on free ports, started on first use. Tests run one after
// another, so one that changes the site resets it first.
inline DemoSite& demo_site() {
  auto& site = detail::shared_demo_site();
  if (!site) site = std::make_unique<DemoSite>();
  return *site;
}

}  // namespace kesa::test
