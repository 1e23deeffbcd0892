// <windows.h> first: the other Windows headers rely on its types.
#include "base/win32.h"

#include <winhttp.h>
#include <wincrypt.h>

#include <condition_variable>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/url.h"
#include "net/exchange.h"
#include "net/proxy.h"

namespace kesa::net {
namespace {

constexpr DWORD BUFFER_SIZE = 65'536;

// A WinHTTP handle closed when it goes out of scope.
struct HttpHandle {
  HINTERNET h = nullptr;
  explicit HttpHandle(HINTERNET handle = nullptr) : h(handle) {}
  ~HttpHandle() {
    if (h) WinHttpCloseHandle(h);
  }
  HttpHandle(const HttpHandle&) = delete;
  HttpHandle& operator=(const HttpHandle&) = delete;
};

// The process's sessions, where WinHTTP keeps its connections: one direct, and one for each
// proxy met, made on first use. The proxy is the session's, not the request's: Wine's WinHTTP
// ignores a proxy set on a request.
class Session final : public Transport {
 public:
  Session() : direct_(WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)) {}
  bool started() const { return direct_.h != nullptr; }
  // proxy: "host:port", or empty for a direct connection.
  HINTERNET get(const std::wstring& proxy) {
    if (proxy.empty()) return direct_.h;
    std::lock_guard lock(mu_);
    auto& session = proxied_[proxy];
    if (!session) {
      session = std::make_unique<HttpHandle>(
          WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
    }
    return session->h;
  }

 private:
  HttpHandle direct_;
  std::mutex mu_;
  std::map<std::wstring, std::unique_ptr<HttpHandle>> proxied_;
};

std::string failure(DWORD code, const std::string& host, std::chrono::milliseconds limit) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "Operation timed out after " + std::to_string(limit.count()) + " milliseconds";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "Could not resolve host: " + host;
    case ERROR_WINHTTP_CANNOT_CONNECT: return "Failed to connect to " + host;
    case ERROR_WINHTTP_CONNECTION_ERROR: return "Connection to " + host + " was reset";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:  // Wine's answer to a certificate it does not trust
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "SSL certificate problem: " + host + " is not trusted";
    default: return "WinHTTP error " + std::to_string(code) + " for " + host;
  }
}

// The DER bytes of the first certificate in a PEM text.
std::vector<BYTE> der_of(const std::string& pem) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                            nullptr, nullptr)) {
    return {};
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                            &size, nullptr, nullptr)) {
    return {};
  }
  der.resize(size);
  return der;
}

// Ends the request when the whole exchange's time is up: WinHTTP's own time-outs are per
// operation, so a body trickling in byte by byte would never end otherwise.
class Watchdog {
 public:
  Watchdog(HINTERNET request, std::chrono::milliseconds limit) : request_(request) {
    thread_ = std::thread([this, limit] {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
        fired_ = true;
        // Closing the handle cancels the call that waits on it, on the other thread.
        WinHttpCloseHandle(request_);
      }
    });
  }
  ~Watchdog() { stop(); }
  // Stops the watch; true when the time ran out first (the request handle is then closed).
  bool stop() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  HINTERNET request_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

struct Hop {
  Status status = 0;
  std::string location;  // of a redirect
  bool stopped = false;
};

// The proxy for this hop as WinHTTP names it ("host:port"), or empty for a direct connection.
// no_proxy keeps a host off any proxy, the system's too, as libcurl does on Linux.
Result<std::wstring> proxy_for(const ClientConfig& config, const url::Url& target) {
  if (no_proxy_covers(env_no_proxy(config.env), target.hostname())) return std::wstring();
  std::string proxy = env_proxy(target.scheme(), config.env).value_or("");
  if (proxy.empty() && config.system_proxy) proxy = config.system_proxy(target.href()).value_or("");
  if (proxy.empty()) return std::wstring();
  const auto parsed = url::parse(proxy.find("://") == std::string::npos ? "http://" + proxy : proxy);
  if (!parsed) return fail("not a proxy address: " + proxy);
  // WinHTTP speaks only to HTTP proxies. Going around a SOCKS proxy the user named would
  // leave the network the user meant, so such a request fails instead.
  if (parsed->scheme() != "http") return fail("can't use a " + parsed->scheme() + " proxy on Windows: " + proxy);
  return win32::to_utf16(parsed->host().empty() ? parsed->hostname() : parsed->host());
}

Result<Hop> one_hop(const ClientConfig& config, const std::string& site_host, Session& session,
                    const url::Url& target, const Request& request, std::chrono::milliseconds left, Sink& sink,
                    bool& sink_started) {
  const std::string host = target.hostname();
  const auto proxy = proxy_for(config, target);
  if (!proxy) return fail(proxy.error());
  const std::wstring whost = win32::to_utf16(host.starts_with('[') ? host.substr(1, host.size() - 2) : host);
  HttpHandle connect(WinHttpConnect(session.get(*proxy), whost.c_str(), target.port_number().value_or(443), 0));
  if (!connect.h) return fail(failure(GetLastError(), host, request.limit));
  std::string path = target.path() + (target.has_query() ? "?" + target.query() : "");
  const std::wstring wpath = win32::to_utf16(path);
  HINTERNET raw = WinHttpOpenRequest(connect.h, request.post ? L"POST" : L"GET", wpath.c_str(), nullptr,
                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  if (!raw) return fail(failure(GetLastError(), host, request.limit));

  DWORD off = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  WinHttpSetOption(raw, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
  const int ms = static_cast<int>(left.count());
  WinHttpSetTimeouts(raw, ms, static_cast<int>(std::min(config.limits.connect, left).count()), ms, ms);
  // The site's own certificate counts for the site's host only: an unknown CA is let through
  // the handshake there, and the certificate must then be exactly the pinned one before
  // anything more is sent. Name and date are still checked by the system.
  const bool pinned = !config.site_ca_pem.empty() && host == site_host;
  if (pinned) {
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    WinHttpSetOption(raw, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  }
  // The agent as a header: WinHTTP takes its own agent option on the session only, and the
  // session is shared by clients of different settings.
  std::wstring headers = L"User-Agent: " + win32::to_utf16(config.user_agent) + L"\r\n";
  for (const auto& h : request.headers) {
    if (h.ends_with(':')) continue;  // a header asked away
    headers += win32::to_utf16(h) + L"\r\n";
  }

  Watchdog watchdog(raw, left);
  auto failed = [&](DWORD code) -> Result<Hop> {
    const bool timed_out = watchdog.stop();
    if (!timed_out) WinHttpCloseHandle(raw);
    return fail(failure(timed_out ? ERROR_WINHTTP_TIMEOUT : code, host, request.limit));
  };
  const auto body_size = static_cast<DWORD>(request.body.size());
  if (!WinHttpSendRequest(raw, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, body_size, 0)) {
    return failed(GetLastError());
  }
  if (pinned) {
    const CERT_CONTEXT* cert = nullptr;
    DWORD size = sizeof cert;
    const auto want = der_of(config.site_ca_pem);
    const bool same = WinHttpQueryOption(raw, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) && cert &&
                      cert->cbCertEncoded == want.size() &&
                      std::equal(want.begin(), want.end(), cert->pbCertEncoded);
    if (cert) CertFreeCertificateContext(cert);
    if (!same) return failed(ERROR_WINHTTP_SECURE_INVALID_CA);
  }
  if (body_size > 0) {
    DWORD written = 0;
    if (!WinHttpWriteData(raw, request.body.data(), body_size, &written)) return failed(GetLastError());
  }
  if (!WinHttpReceiveResponse(raw, nullptr)) return failed(GetLastError());
  DWORD code = 0;
  DWORD size = sizeof code;
  WinHttpQueryHeaders(raw, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &code,
                      &size, WINHTTP_NO_HEADER_INDEX);
  Hop hop{static_cast<Status>(code)};
  if (is_redirect(code)) {
    wchar_t location[4096];
    DWORD bytes = sizeof location;
    if (WinHttpQueryHeaders(raw, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, location, &bytes,
                            WINHTTP_NO_HEADER_INDEX)) {
      // A redirect's own body is of no use.
      hop.location = win32::to_utf8({location, bytes / sizeof(wchar_t)});
      if (!watchdog.stop()) WinHttpCloseHandle(raw);
      return hop;
    }
  }
  sink_started = true;
  if (!sink.start(hop.status)) {
    hop.stopped = true;
  } else {
    // A connection that ends before the length the server gave is a failure, not the end:
    // Wine's WinHTTP reports a reset there as the end of the body.
    wchar_t length_text[32];
    DWORD length_size = sizeof length_text;
    const bool known = WinHttpQueryHeaders(raw, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                                           length_text, &length_size, WINHTTP_NO_HEADER_INDEX);
    const std::uint64_t length = known ? std::wcstoull(length_text, nullptr, 10) : 0;
    std::uint64_t received = 0;
    std::vector<char> buffer(BUFFER_SIZE);
    for (;;) {
      DWORD n = 0;
      if (!WinHttpReadData(raw, buffer.data(), BUFFER_SIZE, &n)) return failed(GetLastError());
      if (n == 0) break;
      received += n;
      if (!sink.take({buffer.data(), n})) {
        hop.stopped = true;
        break;
      }
    }
    if (!hop.stopped && known && received < length && !watchdog.stop()) {
      WinHttpCloseHandle(raw);
      return fail("transfer closed with " + std::to_string(length - received) + " bytes remaining to read");
    }
  }
  if (watchdog.stop()) {
    if (!hop.stopped) return fail(failure(ERROR_WINHTTP_TIMEOUT, host, request.limit));
  } else {
    WinHttpCloseHandle(raw);
  }
  return hop;
}

}  // namespace

std::unique_ptr<Transport> make_transport() { return std::make_unique<Session>(); }

Result<Status> exchange(const ClientConfig& config, const std::string& site_host, Transport& transport,
                        Request request, Sink& sink) {
  Session& session = static_cast<Session&>(transport);
  if (!session.started()) return fail(win32::error_text("couldn't start WinHTTP"));
  Clock& clock = *config.clock;
  const auto deadline = clock.deadline(request.limit);
  auto target = url::parse(request.url);
  if (!target) return fail("not an address: " + request.url);
  std::string origin;  // of the hop before, for a redirect
  for (long followed = 0;; ++followed) {
    const std::string here = target->scheme() + "://" + target->hostname() + ":" +
                             std::to_string(target->port_number().value_or(443));
    if (auto admitted = admit_hop(request, followed, target->scheme(), target->hostname(), here, origin); !admitted) {
      return fail(admitted.error());
    }
    const auto left = time_left(clock, deadline, request.limit);
    if (!left) return fail(left.error());
    bool started = false;
    auto hop = one_hop(config, site_host, session, *target, request, *left, sink, started);
    if (!hop) return fail(hop.error());
    if (hop->location.empty()) return hop->status;
    if (auto followed_on = follow_redirect(request, followed, config.limits.max_redirects, hop->status, hop->location);
        !followed_on) {
      return fail(followed_on.error());
    }
    auto next = url::parse(request.url, *target);
    if (!next) return fail("a redirect to no address: " + hop->location);
    target = std::move(next);
  }
}

}  // namespace kesa::net
