#include "win/recovery.h"

#include <algorithm>

#include "base/form.h"
#include "base/url.h"
#include "main/config.h"
#include "nav/rules.h"
#include "win/win.h"

namespace kesa::win {

RecoveryStep decide_recovery(ViewRole view, shell::ProcessEnd why, const RecoveryHistory& history,
                             Clock::TimePoint now) {
  RecoveryStep step{.what = Recovery::Nothing, .history = history};
  auto& reloads = step.history.reloads;
  std::erase_if(reloads, [now](Clock::TimePoint t) { return now - t >= RELOAD_WINDOW; });
  switch (why) {
    case shell::ProcessEnd::EndedByApp:
      return step;
    case shell::ProcessEnd::Unresponsive:
      // The process is still there; only the user knows whether a page of the site is worth
      // waiting for. The title bar's own page never is: it is loaded again, in a new process.
      if (view == ViewRole::Site) {
        step.what = Recovery::ShowNotResponding;
        return step;
      }
      break;
    case shell::ProcessEnd::Crashed:
    case shell::ProcessEnd::MemoryLimit:
      break;
  }
  const auto give_up = view == ViewRole::Site ? Recovery::ShowStopped : Recovery::StandInStrip;
  if (history.given_up || std::ssize(reloads) >= RELOADS_PER_WINDOW) {
    step.what = give_up;
    step.history.given_up = true;
    return step;
  }
  reloads.push_back(now);
  step.what = Recovery::Reload;
  return step;
}

RecoveryHistory recovery_asked(const RecoveryHistory& /*history*/) { return {}; }

std::string_view process_end_name(shell::ProcessEnd why) {
  switch (why) {
    case shell::ProcessEnd::Crashed: return "crashed";
    case shell::ProcessEnd::MemoryLimit: return "memory";
    case shell::ProcessEnd::EndedByApp: return "ended";
    case shell::ProcessEnd::Unresponsive: return "unresponsive";
  }
  return "crashed";
}

std::string reload_address(std::string_view shown) {
  const std::string root = std::string(config::SITE_ORIGIN) + "/";
  if (auto site = site_page(shown)) {
    if (site->pathname().starts_with("/app/")) return root;
    return site->href();
  }
  auto local = url::parse(shown);
  if (local && nav::is_local_page(shown) && local->pathname() != "/index.html" && local->pathname() != "/") {
    return local->href();
  }
  return root;
}

std::string stopped_address(std::string_view target, shell::ProcessEnd why) {
  // The stopped page's own process ended: it shows itself again as it was.
  if (target.starts_with(std::string(config::LOCAL_ORIGIN) + "/stopped.html")) return std::string(target);
  std::string address = std::string(config::LOCAL_ORIGIN) + "/stopped.html?reason=" +
                        std::string(process_end_name(why));
  if (auto site = site_page(target)) address += "&to=" + form::encode(site->href());
  return address;
}

}  // namespace kesa::win
