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

// One operation, following redirects by hand so each hop gets its own proxy and trust
// decision, all within the operation's one time limit: https only, never on to http, and a
// body goes on with a 307 or 308 only to the origin it was meant for.
Result<Status> exchange(const ClientConfig& config, const std::string& site_host, Transport& transport,
                        Request request, Sink& sink);

}  // namespace kesa::net
