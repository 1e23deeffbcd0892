#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <span>
#include <vector>

#include "net/exchange.h"
#include "net/proxy.h"

namespace kesa::net {

// Easy handles kept between operations so their connections are reused. A handle serves one
// thread at a time: libcurl's shared connection cache is not safe across threads.
class HandlePool final : public Transport {
 public:
  HandlePool() {
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }
  ~HandlePool() override {
    for (CURL* h : idle_) curl_easy_cleanup(h);
  }
  CURL* take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  void give(CURL* h) {
    // Reset drops the pointers into the finished operation but keeps the connections.
    curl_easy_reset(h);
    std::lock_guard lock(mu_);
    if (idle_.size() < IDLE) {
      idle_.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }

 private:
  static constexpr std::size_t IDLE = 4;
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

namespace {

constexpr long BUFFER_SIZE = 65'536;  // the one buffer a download streams through

using Slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

struct UrlParts {
  std::string scheme, host, port;
  // Scheme, host and port, the port written out even where it is the scheme's default.
  std::string origin() const { return scheme + "://" + host + ":" + port; }
};

Result<UrlParts> url_parts(const std::string& url) {
  CurlUrl u(curl_url(), &curl_url_cleanup);
  if (!u) return fail("out of memory");
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return fail(std::string(curl_url_strerror(rc)) + ": " + url);
  }
  UrlParts parts;
  for (auto [part, out] : {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host},
                           std::pair{CURLUPART_PORT, &parts.port}}) {
    char* text = nullptr;
    if (curl_url_get(u.get(), part, &text, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      *out = text;
      curl_free(text);
    }
  }
  for (auto* text : {&parts.scheme, &parts.host}) {
    std::ranges::transform(*text, text->begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  return parts;
}

struct Transfer {
  CURL* easy;
  Sink* sink;
  bool started = false;
  bool stopped = false;   // the sink ended the body early
  bool redirect = false;  // a redirect's body, not read
};

std::size_t on_body(char* data, std::size_t, std::size_t n, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  if (!t.started) {
    t.started = true;
    long code = 0;
    char* next = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &next);
    if (is_redirect(code) && next) {
      // A redirect's own body is of no use: drop the connection rather than read it.
      t.redirect = true;
      return 0;
    }
    if (!t.sink->start(static_cast<Status>(code))) {
      t.stopped = true;
      return 0;
    }
  }
  if (!t.sink->take({data, n})) {
    t.stopped = true;
    return 0;
  }
  return n;
}

Result<Slist> header_list(const std::vector<std::string>& headers) {
  Slist list(nullptr, &curl_slist_free_all);
  for (const auto& h : headers) {
    curl_slist* grown = curl_slist_append(list.get(), h.c_str());
    if (!grown) return fail("out of memory");
    static_cast<void>(list.release());
    list.reset(grown);
  }
  return list;
}

Result<Status> exchange_on(const ClientConfig& config, const std::string& site_host, HandlePool& pool,
                           Request request, Sink& sink) {
  CURL* easy = pool.take();
  if (!easy) return fail("couldn't make an HTTP handle");
  struct Lease {
    HandlePool& pool;
    CURL* easy;
    ~Lease() { pool.give(easy); }
  } lease{pool, easy};

  Clock& clock = *config.clock;
  const auto deadline = clock.deadline(request.limit);
  const std::string no_proxy = env_no_proxy(config.env);

  std::string origin;  // of the hop before, for a redirect
  for (long followed = 0;; ++followed) {
    const auto parts = url_parts(request.url);
    if (!parts) return fail(parts.error());
    if (auto admitted = admit_hop(request, followed, parts->scheme, parts->host, parts->origin(), origin); !admitted) {
      return fail(admitted.error());
    }
    const auto left = time_left(clock, deadline, request.limit);
    if (!left) return fail(left.error());
    auto headers = header_list(request.headers);
    if (!headers) return fail(headers.error());

    curl_easy_reset(easy);
    char error[CURL_ERROR_SIZE] = {};
    Transfer transfer{easy, &sink};
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, config.user_agent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers->get());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.limits.connect.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left->count()));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, BUFFER_SIZE);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    if (request.post) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.c_str());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    // The environment's proxy first, then the desktop's. An empty proxy keeps libcurl from
    // reading the environment by its own, slightly different, rules.
    std::string proxy = env_proxy(parts->scheme, config.env).value_or("");
    if (proxy.empty() && config.system_proxy) proxy = config.system_proxy(request.url).value_or("");
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
    // The site's own certificate counts for the site's host only, beside the system store;
    // verification itself is never turned off.
    if (!config.site_ca_pem.empty() && parts->host == site_host) {
      curl_blob blob{const_cast<char*>(config.site_ca_pem.data()), config.site_ca_pem.size(), CURL_BLOB_COPY};
      curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }

    const CURLcode rc = curl_easy_perform(easy);
    long code = 0;
    char* next = nullptr;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next);
    const auto status = static_cast<Status>(code);

    if (transfer.redirect || (rc == CURLE_OK && is_redirect(code) && next)) {
      if (auto followed_on = follow_redirect(request, followed, config.limits.max_redirects, code, next); !followed_on) {
        return fail(followed_on.error());
      }
      continue;
    }
    if (transfer.stopped) return status;
    if (rc != CURLE_OK) return fail(error[0] ? error : curl_easy_strerror(rc));
    if (!transfer.started) sink.start(status);  // a response without a body
    return status;
  }
}

}  // namespace

std::unique_ptr<Transport> make_transport() { return std::make_unique<HandlePool>(); }

Result<Status> exchange(const ClientConfig& config, const std::string& site_host, Transport& transport,
                        Request request, Sink& sink) {
  return exchange_on(config, site_host, static_cast<HandlePool&>(transport), std::move(request), sink);
}

}  // namespace kesa::net
