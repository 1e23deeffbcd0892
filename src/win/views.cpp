/*
 * Builds the specs of the two web views, site and title bar, and the handlers each is given. The
 * helper `view` fills the fields both share and wraps plain handler functions in lambdas that hold
 * `ctx` by reference, so the context must outlive every spec. `site_view` adds the site-only
 * handlers and replaces the page-load handler with one that can reset recovery. Each view owns one
 * shared `RecoveryHistory`, which its process-ended lambda passes by reference to
 * `on_process_ended`; that function stores the decided history back and posts the recovery step.
 */
#include "win/views.h"

#include <memory>

#include "frame/frame.h"
#include "main/config.h"
#include "main/log.h"
#include "nav/nav.h"
#include "notify/notify.h"
#include "ui/ui.h"
#include "win/win.h"

namespace kesa::win {
namespace {

// The function pointers are copied into the lambdas. `drag_and_drop` is off and `init_script`
// empty here; `site_view` overwrites `init_script` and `on_page_load` afterwards.
shell::ViewSpec view(main::Context& ctx, std::string_view label, std::string page, bool takes_focus,
                     bool (*navigation)(main::Context&, const std::string&),
                     void (*new_window)(main::Context&, const std::string&),
                     void (*page_load)(main::Context&, shell::PageLoad, const std::string&)) {
  return {
      .label = std::string(label),
      .local_page = std::move(page),
      .background = frame::BACKGROUND,
      .takes_focus = takes_focus,
      .drag_and_drop = false,
      .init_script = std::nullopt,
      .on_navigation = [&ctx, navigation](const std::string& url) { return navigation(ctx, url); },
      .on_new_window = [&ctx, new_window](const std::string& url) { new_window(ctx, url); },
      .on_page_load = [&ctx, page_load](shell::PageLoad load, const std::string& url) { page_load(ctx, load, url); },
  };
}

}  // namespace

// The only difference from `on_site_new_window` is the last argument: false here, true there.
bool on_site_navigation(main::Context& ctx, const std::string& url) { return nav::decide_site(ctx, url, false); }

// The answer is not looked at: the view refuses every new window.
void on_site_new_window(main::Context& ctx, const std::string& url) { (void)nav::decide_site(ctx, url, true); }

bool on_bar_navigation(main::Context& ctx, const std::string& url) { return nav::decide_bar(ctx, url); }

void on_bar_new_window(main::Context& /*ctx*/, const std::string& /*url*/) {}

void on_site_page_load(main::Context& ctx, shell::PageLoad load, const std::string& url) {
  // Every state other than Started, Finished included, goes to the log branch.
  if (load == shell::PageLoad::Started) {
    ctx.card_keys.new_page();
    ui::push_site(ctx, ctx.shared.get());
  } else {
    // Query and fragment are cut: "/a?b=1#c" is logged as "loaded /a".
    main::log("loaded " + main::one_line(loaded_address(url)));
  }
}

void on_bar_page_load(main::Context& ctx, shell::PageLoad load, const std::string& /*url*/) {
  // Started loads are ignored, so the bar only gets its state once its page is there.
  if (load != shell::PageLoad::Finished) return;
  main::log("bar loaded");
  ui::push_bar(ctx, ctx.bar.get());
}

namespace {

// The return after the switch covers values outside the enum, which are reported as crashed.
std::string_view reason_words(shell::ProcessEnd why) {
  switch (why) {
    case shell::ProcessEnd::Crashed: return "crashed";
    case shell::ProcessEnd::MemoryLimit: return "went over its memory limit";
    case shell::ProcessEnd::EndedByApp: return "was ended by the app";
    case shell::ProcessEnd::Unresponsive: return "is not responding";
  }
  return "crashed";
}

// Each text starts with ": " so it follows the reason directly in the log line; Nothing adds no
// text.
std::string_view recovery_words(Recovery what) {
  switch (what) {
    case Recovery::Reload: return ": loading its page again";
    case Recovery::ShowStopped: return ": showing the stopped page";
    case Recovery::StandInStrip: return ": the native strip stands in";
    case Recovery::ShowNotResponding: return ": asking the user";
    case Recovery::Nothing: return "";
  }
  return "";
}

}  // namespace

void on_process_ended(main::Context& ctx, ViewRole role, RecoveryHistory& history, shell::ProcessEnd why,
                      const std::string& shown) {
  // The new history is written back through the reference, so the next ending of the same view is
  // decided on it.
  const auto step = decide_recovery(role, why, history, ctx.clock.now());
  history = step.history;
  const std::string_view label = role == ViewRole::Site ? frame::SITE_VIEW : frame::BAR_VIEW;
  // With a label of "site", Unresponsive and ShowNotResponding give "site web process is not
  // responding: asking the user".
  main::log(std::string(label) + " web process " + std::string(reason_words(why)) +
            std::string(recovery_words(step.what)));
  // Posted: the engine is still telling of the ended process when this runs.
  switch (step.what) {
    case Recovery::Reload:
      // The target is computed now and captured by value, because `shown` is only a reference for
      // the length of this call. The bar always goes back to its local page.
      ctx.app.post([&ctx, label, target = role == ViewRole::Site
                                              ? reload_address(shown)
                                              : std::string(config::LOCAL_ORIGIN) + "/bar.html"] {
        if (auto view = ctx.app.view(label)) (void)view->navigate(target);
      });
      break;
    case Recovery::ShowStopped:
      // Only the site view is sent to the stopped page, whatever `role` is.
      ctx.app.post([&ctx, target = stopped_address(reload_address(shown), why)] {
        if (auto view = ctx.app.view(frame::SITE_VIEW)) (void)view->navigate(target);
      });
      break;
    case Recovery::StandInStrip:
      ctx.app.post([&ctx] {
        if (auto window = ctx.app.window(frame::MAIN_WINDOW)) (void)window->fall_back_to_strip();
      });
      break;
    case Recovery::ShowNotResponding:
      ctx.app.post([&ctx] {
        if (auto view = ctx.app.view(frame::SITE_VIEW)) (void)view->show_not_responding();
      });
      break;
    case Recovery::Nothing:
      break;
  }
}

void on_site_download(main::Context& ctx, const shell::DownloadEnd& end) {
  // Checked first: a full disk gets its own toast whatever `saved` says.
  if (end.no_room) {
    ui::toast(ctx, "Kesa stopped saving " + end.name + ": the disk is almost full.");
    return;
  }
  ui::toast(ctx, end.saved ? "Kesa saved " + end.name + " to Downloads." : "Kesa couldn't save " + end.name + ".");
}

// With no "?" or "#", `find_first_of` gives npos and the whole URL is kept. The result points into
// the caller's string and must not outlive it.
std::string_view loaded_address(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

shell::ViewSpec site_view(main::Context& ctx) {
  auto spec = view(ctx, frame::SITE_VIEW, "index.html", true, on_site_navigation, on_site_new_window,
                   on_site_page_load);
  spec.init_script = ui::overlay_script(ctx.card_keys.push_key());
  // The page's scripts must not reach the cards, however they change the built-ins.
  spec.script_world = shell::ScriptWorld::App;
  spec.on_download = [&ctx](const shell::DownloadEnd& end) { on_site_download(ctx, end); };
  spec.on_app_message = [&ctx](const std::string& request) { nav::app_request(ctx, request); };
  spec.on_notification_permission = [&ctx](const std::string& page_url, std::function<void(bool)> answer) {
    notify::asked(ctx, page_url, std::move(answer));
  };
  spec.on_full_screen_element = [&ctx](bool full) { page_full_screen(ctx, full); };
  spec.on_frame_navigation = [&ctx](const std::string& url, bool user_gesture) {
    return nav::screen_site(ctx, url, user_gesture);
  };
  // The view's own; its handlers all run on the main thread.
  auto history = std::make_shared<RecoveryHistory>();
  spec.on_process_ended = [&ctx, history](shell::ProcessEnd why, const std::string& shown) {
    on_process_ended(ctx, ViewRole::Site, *history, why, shown);
  };
  // A page of the site shown after the "stopped" page is one the user asked for: the count
  // of reloads starts over.
  spec.on_page_load = [&ctx, history](shell::PageLoad load, const std::string& url) {
    // The reset happens only on a Started load after recovery has given up, and only for a page of
    // the site; the normal page-load handling runs in every case.
    if (load == shell::PageLoad::Started && history->given_up && site_page(url)) *history = recovery_asked(*history);
    on_site_page_load(ctx, load, url);
  };
  return spec;
}

shell::ViewSpec bar_view(main::Context& ctx) {
  auto spec =
      view(ctx, frame::BAR_VIEW, "bar.html", false, on_bar_navigation, on_bar_new_window, on_bar_page_load);
  // The bar has no page-load reset, so its history changes only through `on_process_ended`.
  auto history = std::make_shared<RecoveryHistory>();
  spec.on_process_ended = [&ctx, history](shell::ProcessEnd why, const std::string& shown) {
    on_process_ended(ctx, ViewRole::Bar, *history, why, shown);
  };
  return spec;
}

}  // namespace kesa::win
