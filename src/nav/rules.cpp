// The pure rules of the navigation policy: URL text in, decision out. Nothing here acts, so the
// fuzz targets and kesa-probe use it as the views do.
#include <algorithm>
#include <utility>

#include "nav/rules.h"

namespace kesa::nav {
namespace {

constexpr std::string_view WWW = "www.";
constexpr std::string_view SIGNIN = "/app/signin";
constexpr std::string_view NATIVE = "/app/native/";
constexpr std::string_view BAR_NATIVE = "/native/";

// The app's own pages: the scheme, host and port of the local origin, nothing else (not
// localhost on some port).
bool is_local_origin(const url::Url& u) {
  static const auto local = url::parse(config::LOCAL_ORIGIN);
  return local && u.scheme() == local->scheme() && u.hostname() == local->hostname() && u.port() == local->port();
}

Decision site_path(const url::Url& u) {
  const std::string& path = u.pathname();
  if (path == SIGNIN || (path.starts_with(SIGNIN) && path.size() > SIGNIN.size() && path[SIGNIN.size()] == '/')) {
    return {Kind::SignIn, {}};
  }
  if (path.starts_with(NATIVE)) return {Kind::Native, path.substr(NATIVE.size())};
  return {Kind::Allow, {}};
}

bool is_bar_action(std::string_view action) {
  return !action.empty() && std::ranges::all_of(action, [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool has_line_break(std::string_view text) {
  const std::string decoded = percent_decode(text);
  return decoded.find_first_of("\r\n") != std::string::npos;
}

// A mail address keeps only the fields a mail program shows the user before sending: the
// recipients, the subject and the body. Anything else (attach, bcc, reply-to, ...) is dropped,
// and so is a recipient or subject that would break into a header line of its own.
std::optional<std::string> mail_address(const url::Url& u) {
  if (has_line_break(u.pathname())) return std::nullopt;
  std::string kept;
  std::string_view query = u.query();
  while (u.has_query()) {
    const std::size_t amp = query.find('&');
    const std::string_view field = query.substr(0, amp);
    const std::size_t eq = field.find('=');
    std::string name = percent_decode(field.substr(0, eq));
    std::ranges::transform(name, name.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : field.substr(eq + 1);
    const bool wanted = name == "to" || name == "cc" || name == "subject" || name == "body";
    if (wanted && (name == "body" || !has_line_break(value))) {
      kept += kept.empty() ? "?" : "&";
      kept += name;
      kept += '=';
      kept += value;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return "mailto:" + u.pathname() + kept;
}

}  // namespace

bool is_site_host(const url::Url& u) {
  const std::string& host = u.hostname();
  if (host == config::SITE_HOST) return true;
  return host.size() == WWW.size() + config::SITE_HOST.size() && host.starts_with(WWW) &&
         std::string_view(host).substr(WWW.size()) == config::SITE_HOST;
}

Decision judge_site(std::string_view text) {
  if (text.size() > LONGEST_URL) return {Kind::Deny, {}};
  auto u = url::parse(text);
  if (!u) return {Kind::Deny, {}};
  if (is_local_origin(*u)) return {Kind::Allow, {}};
  const std::string& scheme = u->scheme();
  if (scheme == "http" || scheme == "https") {
    if (is_site_host(*u)) return site_path(*u);
    if (scheme == "https" && std::ranges::find(PAYMENT_HOSTS, u->hostname()) != PAYMENT_HOSTS.end()) {
      return {Kind::Allow, {}};
    }
    return {u->has_host() ? Kind::External : Kind::Deny, {}};
  }
  if (scheme == "blob") {
    // blob:https://host:port/uuid: its origin is the address after "blob:".
    auto inner = url::parse(u->pathname());
    const bool site = inner && (inner->scheme() == "https" || inner->scheme() == "http") && is_site_host(*inner);
    return {site ? Kind::Allow : Kind::Deny, {}};
  }
  if (scheme == "mailto") return {Kind::External, {}};
  if (scheme == "about") return {u->href() == "about:blank" ? Kind::Allow : Kind::Deny, {}};
  return {Kind::Deny, {}};
}

bool is_local_page(std::string_view text) {
  auto u = url::parse(text);
  return u && is_local_origin(*u);
}

bool may_send(std::string_view target, std::string_view sender) {
  auto to = url::parse(target);
  if (!to || (to->scheme() != "https" && to->scheme() != "http")) return false;
  if (is_site_host(*to)) return true;
  auto from = url::parse(sender);
  return from && from->scheme() == to->scheme() && from->hostname() == to->hostname() && from->port() == to->port();
}

BarDecision judge_bar(std::string_view text) {
  auto u = url::parse(text);
  if (!u) return {};
  if (u->href() == "about:blank") return {true, std::nullopt};
  if (!is_local_origin(*u) || u->has_query()) return {};
  const std::string& path = u->pathname();
  if (path == "/bar.html") return {true, std::nullopt};
  if (path.starts_with(BAR_NATIVE)) {
    auto action = path.substr(BAR_NATIVE.size());
    if (is_bar_action(action)) return {false, std::move(action)};
  }
  return {};
}

std::optional<std::string> outside_address(std::string_view text) {
  auto u = url::parse(text);
  if (!u) return std::nullopt;
  // The app's own pages are nothing a browser could show (on Windows they are https).
  if (is_local_origin(*u)) return std::nullopt;
  const std::string& scheme = u->scheme();
  if (scheme == "http" || scheme == "https") return std::string(text);
  if (scheme == "mailto") return mail_address(*u);
  return std::nullopt;
}

}  // namespace kesa::nav
