// Subcommands for the URL parser and the form encoder, so scripts (and the differential
// check against Node) can see exactly what the core reads.
#include "base/form.h"
#include "base/url.h"
#include "probe/probe.h"

namespace kesa::probe {
namespace {

nlohmann::json describe(const std::optional<url::Url>& u) {
  if (!u) return {{"failure", true}};
  return {{"href", u->href()},         {"protocol", u->protocol()}, {"username", u->username()},
          {"password", u->password()}, {"host", u->host()},         {"hostname", u->hostname()},
          {"port", u->port()},         {"pathname", u->pathname()}, {"search", u->search()},
          {"hash", u->hash()}};
}

// {"input": "...", "base": "..."}: the base is optional and may be null; a base that fails
// to parse fails the whole, as new URL(input, base) throws.
const Register url_command("url", [](const nlohmann::json& in) {
  const auto input = in.at("input").get<std::string>();
  if (!in.contains("base") || in.at("base").is_null()) return describe(url::parse(input));
  const auto base = url::parse(in.at("base").get<std::string>());
  return describe(base ? url::parse(input, *base) : std::nullopt);
});

// {"pairs": [["t", "..."], ["to", "/x"]]} gives {"text": "t=...&to=%2Fx"}.
const Register form_command("form", [](const nlohmann::json& in) {
  const auto pairs = in.at("pairs").get<std::vector<std::pair<std::string, std::string>>>();
  return nlohmann::json{{"text", form::urlencode(pairs)}};
});

}  // namespace
}  // namespace kesa::probe
