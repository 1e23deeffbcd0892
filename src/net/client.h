// The app's only road to the network: JSON GET and POST under the site origin and a streamed,
// hashed download, over the system's HTTP library and TLS (libcurl with OpenSSL, WinHTTP). Statuses are never failures here; each
// operation judges them itself. Every failure is one line of text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/file.h"
#include "base/paths.h"
#include "base/result.h"
#include "base/sha256.h"

namespace kesa::net {

// The desktop's proxy for a URL ("http://host:port", "socks5://..."), or none for a direct
// connection. Asked only when no environment variable names a proxy.
using ProxyLookup = std::function<std::optional<std::string>(const std::string& url)>;

struct Limits {
  std::chrono::milliseconds connect = std::chrono::seconds(15);
  std::chrono::milliseconds json = std::chrono::seconds(20);       // a whole JSON exchange
  std::chrono::milliseconds transfer = std::chrono::seconds(1200);  // a whole download
  long max_redirects = 10;
  std::size_t json_cap = 65'536;
};

struct ClientConfig {
  std::string origin;  // https://host[:port], no trailing "/"
  std::string user_agent;
  Limits limits;
  // A PEM certificate trusted for the origin's host only, beside the system's store.
  std::string site_ca_pem;
  ProxyLookup system_proxy;
  EnvLookup env = process_env();
  Clock* clock = &real_clock();
};

using Status = std::uint16_t;

class Transport;  // handles and connections kept between operations

class Client {
 public:
  explicit Client(ClientConfig config);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // GET origin + path; 200 and a JSON body of at most json_cap bytes, else a failure.
  Result<nlohmann::json> get_json(std::string_view path);
  // POST the body as compact JSON to origin + path. Any status comes back; a body that is
  // missing, too big or not JSON comes back as null.
  Result<std::pair<Status, nlohmann::json>> post_json(std::string_view path, const nlohmann::json& body);
  // GET the URL and stream a 200 body into file, hashing it on the way; more than `ceiling`
  // bytes is a failure and the chunk that crosses it is neither hashed nor written. The file
  // is the caller's: it is never opened, flushed, closed or truncated here.
  Result<std::uint64_t> download(const std::string& url, std::uint64_t ceiling, Sha256& digest, NativeFile file);

  const ClientConfig& config() const { return config_; }

 private:
  ClientConfig config_;
  std::string site_host_;
  std::unique_ptr<Transport> transport_;
};

// The app's own client settings: the site origin, "Mozilla/5.0 (<platform>) KesaApp/<version>",
// the fixed limits, the demo site's certificate in demo and test builds, and the desktop's
// proxy as handed in through set_system_proxy.
ClientConfig default_config();

// Hands in the desktop's proxy lookup; the shell calls it once at start. Until then (and in
// tests) only the environment is asked.
void set_system_proxy(ProxyLookup lookup);

// The three operations on the one process-wide client, made on first use and shared by every
// thread.
Result<nlohmann::json> get_json(std::string_view path);
Result<std::pair<Status, nlohmann::json>> post_json(std::string_view path, const nlohmann::json& body);
Result<std::uint64_t> download(const std::string& url, std::uint64_t ceiling, Sha256& digest, NativeFile file);

}  // namespace kesa::net
