#include "nav/nav.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "base/thread.h"
#include "frame/frame.h"
#include "ui/ui.h"
#include "update/update.h"

namespace kesa::nav {
namespace {

constexpr std::string_view WWW = "www.";
constexpr std::string_view SIGNIN = "/app/signin";
constexpr std::string_view NATIVE = "/app/native/";
constexpr std::string_view BAR_NATIVE = "/native/";

bool is_local_host(const url::Url& u) { return u.hostname() == config::LOCAL_HOST; }

// The actions a site page may ask for. A caught action without an entry does nothing.
using Action = void (*)(main::Context&);
struct Entry {
  std::string_view name;
  Action run;
};
const Entry SITE_ACTIONS[] = {
    {"toast-close", [](main::Context& ctx) { ui::clear_toast(ctx); }},
    {"update-now", &update::update_now},
    {"update-later", &update::later},
    {"update-get", &update::get},
};

void run_site_action(main::Context& ctx, std::string_view action) {
  for (const auto& entry : SITE_ACTIONS) {
    if (entry.name == action) return entry.run(ctx);
  }
}

// The title bar's one action, its "Restart to update" pill; every other one does nothing.
void run_bar_action(main::Context& ctx, std::string_view action) {
  if (action == "update-now") update::update_now(ctx);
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
  const std::string& scheme = u->scheme();
  if (scheme == "http" || scheme == "https") {
    if (is_local_host(*u)) return {Kind::Allow, {}};
    if (is_site_host(*u)) return site_path(*u);
    if (scheme == "https" && std::ranges::find(PAYMENT_HOSTS, u->hostname()) != PAYMENT_HOSTS.end()) {
      return {Kind::Allow, {}};
    }
    return {u->has_host() ? Kind::External : Kind::Deny, {}};
  }
  if (scheme == "blob" || scheme == "data" || scheme == config::LOCAL_SCHEME) return {Kind::Allow, {}};
  if (scheme == "mailto") return {Kind::External, {}};
  if (scheme == "about") return {u->href() == "about:blank" ? Kind::Allow : Kind::Deny, {}};
  return {Kind::Deny, {}};
}

BarDecision judge_bar(std::string_view text) {
  auto u = url::parse(text);
  if (!u) return {};
  if (u->href() == "about:blank") return {true, std::nullopt};
  const std::string& scheme = u->scheme();
  const bool local = ((scheme == "http" || scheme == "https") || scheme == config::LOCAL_SCHEME) && is_local_host(*u);
  if (!local || u->has_query()) return {};
  const std::string& path = u->pathname();
  if (path == "/bar.html") return {true, std::nullopt};
  if (path.starts_with(BAR_NATIVE)) {
    auto action = path.substr(BAR_NATIVE.size());
    if (is_bar_action(action)) return {false, std::move(action)};
  }
  return {};
}

bool decide_site(main::Context& ctx, const std::string& url, bool new_window) {
  Decision decision = judge_site(url);
  if (decision.kind == Kind::Deny) return false;
  if (decision.kind == Kind::Allow && !new_window) return true;
  ctx.tasks.spawn([&ctx, url, decision = std::move(decision)] { act(ctx, url, decision); });
  return false;
}

bool decide_bar(main::Context& ctx, const std::string& url) {
  auto decision = judge_bar(url);
  if (decision.action) {
    ctx.tasks.spawn([&ctx, action = std::move(*decision.action)] { run_bar_action(ctx, action); });
  }
  return decision.allow;
}

void act(main::Context& ctx, const std::string& url, const Decision& decision) {
  switch (decision.kind) {
    case Kind::Allow:
      // Only a new-window request gets here: a site page opens in place of the current one.
      if (auto u = url::parse(url); u && (u->scheme() == "http" || u->scheme() == "https") && is_site_host(*u)) {
        if (auto site = ctx.app.view(frame::SITE_VIEW)) (void)site->navigate(url);
      } else {
        open_outside(ctx, url);
      }
      break;
    case Kind::External:
      open_outside(ctx, url);
      break;
    case Kind::SignIn:
      // Signing in through the browser is not part of this build yet.
      break;
    case Kind::Native:
      run_site_action(ctx, decision.action);
      break;
    case Kind::Deny:
      break;
  }
}

void open_outside(main::Context& ctx, const std::string& url) {
  auto u = url::parse(url);
  if (!u) return;
  const std::string& scheme = u->scheme();
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return;
  (void)ctx.app.open_url(url);
}

}  // namespace kesa::nav
