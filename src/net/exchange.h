// The transport under the client: one operation with its redirects, over the system's HTTP
// library (libcurl on Linux, WinHTTP on Windows). Internal to the net module.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "net/client.h"

namespace kesa::net {

// What one operation asks for; redirects change url, method and body on the way.
struct Request {
  std::string url;
  bool post = false;
  std::string body;
  std::vector<std::string> headers;
  std::chrono::milliseconds limit{};
};

// Receives the body of the final response.
class Sink {
 public:
  virtual ~Sink() = default;
  // The final status, once, before any byte of the body; false stops the transfer.
  virtual bool start(Status status) = 0;
  // One chunk of the body; false stops the transfer.
  virtual bool take(std::span<const char> bytes) = 0;
};

// Connections and handles kept between operations; shared by every thread.
class Transport {
 public:
  virtual ~Transport() = default;
};
std::unique_ptr<Transport> make_transport();

inline bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The rules each hop is held to before its request, the same over either library: https only,
// never on to http, and a body goes on with a 307 or 308 only to the origin it was meant for.
// `origin` is the hop before's ("scheme://host:port") and becomes this one's.
inline Result<void> admit_hop(const Request& request, long followed, const std::string& scheme,
                              const std::string& host, const std::string& here, std::string& origin) {
  if (scheme != "https") {
    if (followed == 0) return fail("not an https address: " + scheme + "://" + host);
    return fail("refused a redirect from https to " + scheme + "://" + host);
  }
  if (followed > 0 && request.post && here != origin) {
    return fail("refused to send the request body on to another origin: " + scheme + "://" + host);
  }
  origin = here;
  return ok();
}

// What is left of the operation's one time limit for the next hop.
inline Result<std::chrono::milliseconds> time_left(Clock& clock, Clock::TimePoint deadline,
                                                   std::chrono::milliseconds limit) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.now());
  if (left <= std::chrono::milliseconds::zero()) {
    return fail("Operation timed out after " + std::to_string(limit.count()) + " milliseconds");
  }
  return left;
}

// The request a redirect leads to, or a failure once the hops are used up. As browsers do: 307
// and 308 repeat the POST, the others turn it into a GET.
inline Result<void> follow_redirect(Request& request, long followed, long max_redirects, long status,
                                    std::string next_url) {
  if (followed == max_redirects) return fail("Maximum (" + std::to_string(max_redirects) + ") redirects followed");
  request.url = std::move(next_url);
  if (request.post && status != 307 && status != 308) {
    request.post = false;
    request.body.clear();
    std::erase_if(request.headers, [](const std::string& h) { return h.starts_with("content-type:"); });
  }
  return ok();
}

// One operation, following redirects by hand so each hop gets its own proxy and trust
// decision, all within the operation's one time limit: https only, never on to http, and a
// body goes on with a 307 or 308 only to the origin it was meant for.
Result<Status> exchange(const ClientConfig& config, const std::string& site_host, Transport& transport,
                        Request request, Sink& sink);

}  // namespace kesa::net
