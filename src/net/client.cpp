/*
 * Carries out the site's JSON exchanges and downloads over one transport kept by each Client. Each
 * operation builds a request and a Sink, hands both to exchange, then judges the returned status
 * and what the sink collected. JsonBody buffers a capped body and parses it afterwards. FileBody
 * hashes and writes each chunk as it arrives. The free functions send all three operations to one
 * process-wide client built from default_config, whose proxy lookup reads the desktop lookup
 * handed in through set_system_proxy.
 */
#include "net/client.h"

#include <mutex>
#include <span>

#include "base/url.h"
#include "main/config.h"
#include "main/profile.h"
#include "net/exchange.h"
#include "net/internet_settings.h"

namespace kesa::net {
namespace {

// For example, a status of 404 gives "HTTP 404".
std::string http_failure(Status status) { return "HTTP " + std::to_string(status); }

// Collects a JSON body up to the cap; with only_200, any other status stops it at once.
class JsonBody final : public Sink {
 public:
  JsonBody(std::size_t cap, bool only_200) : cap_(cap), only_200_(only_200) {}
  // Returning false stops the transfer: get_json passes only_200 so no other status's body is
  // buffered, while post_json keeps a body of any status.
  bool start(Status status) override { return !only_200_ || status == 200; }
  bool take(std::span<const char> bytes) override {
    // Checked before appending, so the text never passes the cap: with a cap of 65536 and 65000
    // bytes held, a 600-byte chunk is refused whole, while a 536-byte one still fits.
    if (text_.size() + bytes.size() > cap_) {
      too_big_ = true;
      return false;
    }
    text_.append(bytes.data(), bytes.size());
    return true;
  }
  Result<nlohmann::json> value() const {
    // A body cut off at the cap reports its size rather than a parse error of the truncated text.
    if (too_big_) return fail("the response is bigger than " + std::to_string(cap_) + " bytes");
    try {
      return nlohmann::json::parse(text_);
    } catch (const nlohmann::json::exception& e) {
      return fail(e.what());
    }
  }

 private:
  std::size_t cap_;
  bool only_200_;
  bool too_big_ = false;
  std::string text_;
};

// Streams a 200 body into the file and the digest, never past the ceiling.
class FileBody final : public Sink {
 public:
  FileBody(std::uint64_t ceiling, Sha256& digest, NativeFile file) : ceiling_(ceiling), digest_(digest), file_(file) {}
  bool start(Status status) override { return status == 200; }
  bool take(std::span<const char> bytes) override {
    // The count grows before the check, so it includes a refused chunk; download returns total()
    // only when nothing failed.
    total_ += bytes.size();
    if (total_ > ceiling_) {
      failure_ = "the file is bigger than the " + std::to_string(ceiling_) + " bytes expected";
      return false;
    }
    // Hashed before writing, so a chunk whose write fails is already in the digest, but the
    // download then fails.
    digest_.update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (auto written = write_all(file_, bytes); !written) {
      failure_ = written.error();
      return false;
    }
    return true;
  }
  const std::optional<std::string>& failure() const { return failure_; }
  std::uint64_t total() const { return total_; }

 private:
  std::uint64_t ceiling_;
  Sha256& digest_;
  NativeFile file_;
  std::uint64_t total_ = 0;
  std::optional<std::string> failure_;
};
}  // namespace

Client::Client(ClientConfig config) : config_(std::move(config)), transport_(make_transport()) {
  // An origin that does not parse leaves site_host_ empty.
  if (auto origin = url::parse(config_.origin)) site_host_ = origin->hostname();
}

Client::~Client() = default;

Result<nlohmann::json> Client::get_json(std::string_view path) {
  JsonBody body(config_.limits.json_cap, true);
  auto response = exchange(config_, site_host_, *transport_,
                           {.url = config_.origin + std::string(path),
                            .headers = {"cache-control: no-cache"},
                            .limit = config_.limits.json},
                           body);
  if (!response) return fail(response.error());
  // The sink only stops reading a non-200 body; the status itself still has to be turned into a
  // failure here.
  if (*response != 200) return fail(http_failure(*response));
  return body.value();
}

Result<std::pair<Status, nlohmann::json>> Client::post_json(std::string_view path, const nlohmann::json& body) {
  JsonBody answer(config_.limits.json_cap, false);
  auto response = exchange(config_, site_host_, *transport_,
                           {.url = config_.origin + std::string(path),
                            .post = true,
                            .body = body.dump(),
                            // No "Expect: 100-continue" round trip, whatever the body's size.
                            .headers = {"content-type: application/json; charset=utf-8", "Expect:"},
                            .limit = config_.limits.json},
                           answer);
  if (!response) return fail(response.error());
  auto value = answer.value();
  // A body that is missing, too big or not JSON is no failure here: the status still comes back,
  // with null beside it.
  return std::pair{*response, value ? std::move(*value) : nlohmann::json()};
}

Result<std::uint64_t> Client::download(const std::string& url, std::uint64_t ceiling, Sha256& digest, NativeFile file) {
  FileBody body(ceiling, digest, file);
  auto response = exchange(config_, site_host_, *transport_,
                           {.url = url, .headers = {"cache-control: no-cache"}, .limit = config_.limits.transfer},
                           body);
  if (!response) return fail(response.error());
  // The sink's own reason goes before the status check, so a size or write failure is not reported
  // as a bare status.
  if (body.failure()) return fail(*body.failure());
  if (*response != 200) return fail(http_failure(*response));
  return body.total();
}

namespace {

std::mutex desktop_proxy_mu;
ProxyLookup desktop_proxy;  // handed in by the shell at start

Client& process_client() {
  // Made once by the first caller while any other waits; never destroyed, so a thread still
  // at work when the process ends never meets a dead client.
  static Client* client = new Client(default_config());
  return *client;
}

}  // namespace

void set_system_proxy(ProxyLookup lookup) {
  std::lock_guard lock(desktop_proxy_mu);
  // Set under the lock that the proxy lambda copies it under, so neither side sees a half-assigned
  // function.
  desktop_proxy = std::move(lookup);
}

ClientConfig default_config() {
  ClientConfig c;
  c.origin = std::string(config::SITE_ORIGIN);
  c.user_agent =
      "Mozilla/5.0 (" + std::string(PROFILE.user_agent_platform) + ") KesaApp/" + std::string(config::VERSION);
  c.site_ca_pem = build::DEMO_CERT_PEM;
  // Copies the lookup under the lock and calls it after releasing it, so a slow desktop lookup
  // never keeps set_system_proxy or other threads waiting.
  c.system_proxy = [](const std::string& url) -> std::optional<std::string> {
    ProxyLookup lookup;
    {
      std::lock_guard lock(desktop_proxy_mu);
      lookup = desktop_proxy;
    }
    if (lookup) return lookup(url);
    // No desktop lookup handed in: the user's Windows Internet Settings, where there are any.
    const auto settings = read_internet_settings();
    return settings ? internet_settings_proxy(*settings, url) : std::nullopt;
  };
  return c;
}

Result<nlohmann::json> get_json(std::string_view path) { return process_client().get_json(path); }

Result<std::pair<Status, nlohmann::json>> post_json(std::string_view path, const nlohmann::json& body) {
  return process_client().post_json(path, body);
}

Result<std::uint64_t> download(const std::string& url, std::uint64_t ceiling, Sha256& digest, NativeFile file) {
  return process_client().download(url, ceiling, digest, file);
}

}  // namespace kesa::net
