#include "win/win.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "bar/bar.h"
#include "base/form.h"
#include "base/panic.h"
#include "base/thread.h"
#include "frame/frame.h"
#include "main/config.h"
#include "main/log.h"
#include "ui/ui.h"

namespace kesa::win {
namespace {

// The engine's web error statuses that mean the site cannot be reached: cannot connect,
// connection reset, disconnected, host name not resolved, server unreachable, timeout.
constexpr std::array<std::int32_t, 6> UNREACHABLE{12, 10, 11, 13, 6, 7};

constexpr std::string_view LEAVE_HINT = "Press F11 to leave full screen.";

// Drawn by the window itself: in full screen a page could otherwise hide the way out and draw
// a desktop of its own. A window without notices of its own shows it as a toast.
void show_leave_hint(main::Context& ctx, shell::Window& window) {
  if (!window.show_notice(std::string(LEAVE_HINT), ui::TOAST_TIME)) ui::toast(ctx, std::string(LEAVE_HINT));
}

}  // namespace

void load_site(main::Context& ctx, std::shared_ptr<shell::Window> window, std::string start) {
#ifdef KESA_TEST_HOOKS
  // Test builds only: the end-to-end tests crash this thread to see how a crash is reported.
  if (const char* crash = std::getenv("KESA_TEST_CRASH"); crash != nullptr && std::string_view(crash) == "phase-two") {
    panic("crash forced in phase two");
  }
#endif
  auto site = ctx.app.view(frame::SITE_VIEW);
  if (!site) {
    main::log("no site webview");
    return;
  }
  // Hooked before the first load, so that load already carries the user agent.
  auto hooked = site->with_controller(
      [&ctx, weak = std::weak_ptr(window)](shell::Controller& c) { hook_site(ctx, c, weak); });
  if (!hooked) main::log("couldn't hook webview2: " + hooked.error());

  main::log("loading the site");
  if (auto loading = site->navigate(start); !loading) main::log("couldn't load the site: " + loading.error());
  (void)window->focus();
  (void)site->focus();
  main::log("window shown");

  auto bar = bar::make_bar(ctx, *window);
  if (!bar) {
    main::log("couldn't make the bar: " + bar.error());
    return;
  }
  main::log("webview made: bar");
  if (auto view = ctx.app.view(frame::BAR_VIEW)) {
    auto bar_hooked = view->with_controller(
        [&ctx, weak = std::weak_ptr(window)](shell::Controller& c) { bar::hook_bar(ctx, c, weak); });
    if (!bar_hooked) main::log("couldn't hook the bar: " + bar_hooked.error());
  }
  (void)window->set_decorations(false);
  frame::post_layout(ctx, std::move(window));
}

void hook_site(main::Context& ctx, shell::Controller& controller, std::weak_ptr<shell::Window> window) {
  // Before the first load of the site, so that a start without a network already shows the
  // offline page.
  (void)controller.add_navigation_completed(
      [&ctx, site = std::weak_ptr(ctx.app.view(frame::SITE_VIEW))](const shell::NavigationCompleted& args) {
        on_navigation_completed(ctx, site, args);
      });
  // An engine too old for it keeps its own user agent; the log says so.
  auto agent = controller.user_agent();
  auto set = agent ? controller.set_user_agent(*agent + " KesaApp/" + std::string(config::VERSION))
                   : Result<void>(std::unexpected(agent.error()));
  if (!set) main::log("couldn't set the user agent: " + set.error());
  (void)controller.add_accelerator_key_pressed(
      [&ctx, window = std::move(window)](shell::AcceleratorKeyEvent& event) { on_key(ctx, window, event); });
  main::log("webview2 hooked");
}

void on_navigation_completed(main::Context& ctx, const std::weak_ptr<shell::View>& site,
                             const shell::NavigationCompleted& args) {
  if (args.is_success) return;
  main::log("page failed: WebView2 error " + std::to_string(args.web_error_status));
  // The address that failed, not the view's: the engine is back on the last page that loaded.
  if (!goes_offline(args.web_error_status, args.uri)) return;
  // Posted, never switched in place: posts run in the order the failures came, so the offline
  // page always carries the address tried last.
  ctx.app.post([site, failed = args.uri] {
    if (auto view = site.lock()) show_offline(*view, failed);
  });
}

std::optional<url::Url> site_page(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed || parsed->scheme() != "https" || parsed->hostname() != config::SITE_HOST) return std::nullopt;
  return parsed;
}

bool goes_offline(std::int32_t web_error_status, std::string_view failed) {
  return std::ranges::find(UNREACHABLE, web_error_status) != UNREACHABLE.end() && site_page(failed).has_value();
}

std::string offline_address(std::string_view failed) {
  std::string address = std::string(config::LOCAL_ORIGIN) + "/offline.html";
  if (auto site = site_page(failed)) address += "?to=" + form::encode(site->href());
  return address;
}

void show_offline(shell::View& site, const std::string& failed) { (void)site.navigate(offline_address(failed)); }

KeyAction key_action(shell::KeyEventKind kind, std::uint32_t key, const shell::PhysicalKeyStatus& status) {
  const bool f11 = kind == shell::KeyEventKind::KeyDown && key == shell::VK_F11;
  const bool alt_enter =
      kind == shell::KeyEventKind::SystemKeyDown && key == shell::VK_RETURN && status.is_menu_key_down;
  if (!f11 && !alt_enter) return KeyAction::Pass;
  return status.was_key_down ? KeyAction::Swallow : KeyAction::Toggle;
}

void on_key(main::Context& ctx, const std::weak_ptr<shell::Window>& window, shell::AcceleratorKeyEvent& event) {
  auto kind = event.kind();
  auto key = event.virtual_key();
  auto status = event.physical_key_status();
  if (!kind || !key || !status) return;
  const auto action = key_action(*kind, *key, *status);
  if (action == KeyAction::Pass) return;
  event.set_handled(true);
  if (action != KeyAction::Toggle) return;
  if (auto w = window.lock()) ctx.tasks.spawn([&ctx, w = std::move(w)] { toggle_full_screen(ctx, w); });
}

void toggle_full_screen(main::Context& ctx, std::shared_ptr<shell::Window> window) {
  const bool was = window->is_full_screen().value_or(false);
  (void)window->set_full_screen(!was);
  // Laid out even when the size stays, so the strip hides or comes back.
  frame::post_layout(ctx, window);
  if (!was) show_leave_hint(ctx, *window);
}

void page_full_screen(main::Context& ctx, bool full) {
  auto window = ctx.app.window(frame::MAIN_WINDOW);
  if (!window) return;
  ctx.tasks.spawn([&ctx, window = std::move(window), full] {
    if (window->is_full_screen().value_or(false) != full) toggle_full_screen(ctx, window);
  });
}

void start_refocus(main::Context& ctx) {
  if (!ctx.refocusing.exchange(true)) ctx.tasks.spawn([&ctx] { refocus_site(ctx); });
}

void refocus_site(main::Context& ctx) {
  // A held button is a drag or a click on the title bar in progress: moving the focus now
  // would cut it short.
  const auto deadline = ctx.clock.deadline(REFOCUS_LIMIT);
  for (;;) {
    if (!ctx.app.mouse_button_down()) {
      if (auto site = ctx.app.view(frame::SITE_VIEW)) (void)site->focus();
      break;
    }
    if (ctx.clock.passed(deadline)) break;
    ctx.clock.sleep_for(REFOCUS_POLL);
  }
  ctx.refocusing = false;
}

void bring_to_front(main::Context& ctx) {
  if (auto window = ctx.app.window(frame::MAIN_WINDOW)) {
    (void)window->unminimize();
    (void)window->show();
    (void)window->focus();
  }
  if (auto site = ctx.app.view(frame::SITE_VIEW)) (void)site->focus();
}

}  // namespace kesa::win
