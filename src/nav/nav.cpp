#include "nav/nav.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "base/thread.h"
#include "frame/frame.h"
#include "main/log.h"
#include "signin/signin.h"
#include "ui/ui.h"
#include "update/update.h"

namespace kesa::nav {
namespace {

// The actions a site page may ask for. A caught action without an entry does nothing.
using Action = void (*)(main::Context&);
struct Entry {
  std::string_view name;
  Action run;
};
const Entry SITE_ACTIONS[] = {
    {"toast-close", [](main::Context& ctx) { ui::clear_toast(ctx); }},
    {"signin-cancel", [](main::Context& ctx) { signin::cancel(ctx); }},
    {"signin-again", [](main::Context& ctx) { signin::again(ctx); }},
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

bool decision_is_web(const std::string& url) {
  auto u = url::parse(url);
  return u && (u->scheme() == "http" || u->scheme() == "https");
}

}  // namespace

bool decide_site(main::Context& ctx, const std::string& url, bool new_window) {
  Decision decision = judge_site(url);
  if (decision.kind == Kind::SignIn || decision.kind == Kind::Native) {
    // A page (or a frame driving it) can ask for these as well as the overlay can: only the
    // overlay's own press, with the key its cards were given for it, acts, and never as a new
    // window, which the overlay never opens.
    const std::string request = decision.kind == Kind::SignIn ? "signin" : "native/" + decision.action;
    if (new_window || !ctx.card_keys.take(request, ui::key_in(url), ctx.shared.get().value)) {
      main::log("refused a command asked by navigation: " + main::one_line(url.substr(0, url.find('?')).substr(0, 200)));
      return false;
    }
    // Its keys are spent: the overlay gets new ones.
    ui::push_site(ctx, ctx.shared.get());
  }
  if (decision.kind == Kind::Deny) return false;
  if (decision.kind == Kind::Allow && !new_window) return true;
  ctx.tasks.spawn([&ctx, url, decision = std::move(decision)] { act(ctx, url, decision); });
  return false;
}

bool screen_site(main::Context& ctx, const std::string& url, bool user_gesture) {
  // Where a page could send the view to the failure page with a reason of its own choosing.
  if (is_local_page(url)) return false;
  Decision decision = judge_site(url);
  bool go_on = false;
  bool hand_on = false;
  switch (decision.kind) {
    case Kind::Allow:
      go_on = true;
      break;
    case Kind::SignIn:
    case Kind::Native:
      // Commands, never pages: caught before anything is asked of the site, and never run,
      // since a frame of another host can ask for them as well as the page can.
      main::log("refused a command asked by navigation: " + main::one_line(url.substr(0, 200)));
      break;
    case Kind::External:
      // A frame of another host loads (a game's frame); a top-level page there is refused once
      // its frame is known. A mail address never loads in any frame, and is handed to the mail
      // program only at a user's gesture, since the engine does not say which frame asked.
      if (decision_is_web(url)) {
        go_on = true;
      } else {
        hand_on = user_gesture;
      }
      break;
    case Kind::Deny:
      // A frame's own blob or data content; a top-level page of it is refused once known.
      if (auto u = url::parse(url); u && (u->scheme() == "blob" || u->scheme() == "data")) go_on = true;
      break;
  }
  if (hand_on) ctx.tasks.spawn([&ctx, url, decision = std::move(decision)] { act(ctx, url, decision); });
  return go_on;
}

void app_request(main::Context& ctx, const std::string& request) {
  std::string url = std::string(config::SITE_ORIGIN) + "/app/" + request;
  Decision decision = judge_site(url);
  if (decision.kind != Kind::SignIn && decision.kind != Kind::Native) return;
  ctx.tasks.spawn([&ctx, url = std::move(url), decision = std::move(decision)] { act(ctx, url, decision); });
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
      signin::start(ctx);
      break;
    case Kind::Native:
      run_site_action(ctx, decision.action);
      break;
    case Kind::Deny:
      break;
  }
}

void open_outside(main::Context& ctx, const std::string& url) {
  if (auto address = outside_address(url)) (void)ctx.app.open_url(*address);
}

}  // namespace kesa::nav
