/*
 * Builds the main window and keeps its views laid out. make_window creates the window, shows it,
 * adds the site view below the bar strip and subscribes to window events before the first layout.
 * layout must run on the main thread. It sizes the site and bar views, records full-screen and
 * maximised state in ctx.last_frame, logs changes, and on a change can push the bar state.
 */
#include "frame/frame.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/panic.h"
#include "main/log.h"
#include "ui/ui.h"
#include "win/views.h"

namespace kesa::frame {
namespace {

std::unexpected<std::string> window_failed(const std::string& error) {
  main::log("window failed: " + error);
  return fail(error);
}

// measure clamps bar to the height, so height - bar cannot wrap: height 800 with bar 40 gives {0,
// 40, width, 760}.
shell::Rect below_strip(const Client& client) {
  return {0, static_cast<std::int32_t>(client.bar), client.size.width, client.size.height - client.bar};
}

void log_max(bool max) { main::log(max ? "window maximized" : "window restored"); }

void full_screen_changed(main::Context& ctx, bool full, bool max, bool last_max) {
  main::log(full ? "full screen on" : "full screen off");
  if (auto bar = ctx.app.view(BAR_VIEW)) {
    (void)(full ? bar->hide() : bar->show());
  }
  if (max != last_max) log_max(max);
}

}  // namespace

std::uint32_t bar_px(double scale) {
  // A non-finite or non-positive scale gives the unscaled height; otherwise the product is rounded
  // and clamped to the uint32 range.
  if (!std::isfinite(scale) || scale <= 0) return BAR_HEIGHT;
  const double px = std::round(BAR_HEIGHT * scale);
  constexpr double most = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::clamp(px, 0.0, most));
}

Result<Client> measure(shell::Window& window) {
  auto size = window.inner_size();
  if (!size) return std::unexpected(size.error());
  auto scale = window.scale_factor();
  if (!scale) return std::unexpected(scale.error());
  return Client{*size, *scale, std::min(bar_px(*scale), size->height)};
}

shell::WindowAttributes window_attributes() {
  return {
      .label = std::string(MAIN_WINDOW),
      .title = "Kesa",
      .inner_size = {1280, 800},
      .min_inner_size = {800, 540},
      .centred = true,
      .visible = false,
      .decorations = false,
      .shadow = true,
      .dark_theme = true,
      .background = BACKGROUND,
      .stand_in_strip = BAR_HEIGHT,
  };
}

Result<std::shared_ptr<shell::Window>> make_window(main::Context& ctx) {
  auto made = ctx.app.make_window(window_attributes());
  if (!made) return window_failed(made.error());
  auto window = *made;
  main::log("window made");
  // A failed show is logged but does not stop the window from being built.
  if (auto shown = window->show(); !shown) main::log("couldn't show the window: " + shown.error());

  auto client = measure(*window);
  if (!client) return window_failed(client.error());
  auto site = window->add_view(win::site_view(ctx), below_strip(*client));
  if (!site) return window_failed(site.error());
  main::log("webview made: site");

  // The window owns its listener, so the listener holds the window weakly.
  (void)window->on_event([&ctx, weak = std::weak_ptr(window)](const shell::WindowEvent& event) {
    if (auto w = weak.lock()) on_window_event(ctx, *w, event);
  });
  layout(ctx, *window);
  return window;
}

void layout(main::Context& ctx, shell::Window& window) {
  check(ctx.app.on_main_thread(), "layout off the main thread");
  auto client = measure(window);
  // A failed measurement is skipped like a zero size.
  if (!client || client->size.width == 0 || client->size.height == 0) return;  // minimised
  const auto [width, height] = client->size;
  const bool full = window.is_full_screen().value_or(false);
  const bool max = window.is_maximized().value_or(false);

  (void)window.set_resize_borders(!full && !max);
  auto site = ctx.app.view(SITE_VIEW);
  if (full) {
    // In full screen the site covers the whole client area and the bar's bounds are left alone;
    // full_screen_changed hides the bar.
    if (site) (void)site->set_bounds({0, 0, width, height});
  } else {
    if (site) (void)site->set_bounds(below_strip(*client));
    if (auto bar = ctx.app.view(BAR_VIEW)) (void)bar->set_bounds({0, 0, width, client->bar});
  }

  std::optional<bool> last_full;
  bool last_max = false;
  {
    // Reading the old state and storing the new one in the same lock means the values compared
    // below are exactly the ones this call replaced.
    std::lock_guard lock(ctx.last_frame.mu);
    last_full = ctx.last_frame.full;
    last_max = ctx.last_frame.max;
    ctx.last_frame.full = full;
    ctx.last_frame.max = max;
  }
  if (!last_full) {
    // The first layout: a window put back maximised or in full screen says so.
    if (full) {
      full_screen_changed(ctx, full, max, false);
    } else if (max) {
      log_max(max);
    }
  } else if (*last_full != full) {
    full_screen_changed(ctx, full, max, last_max);
  } else if (last_max != max) {
    log_max(max);
  } else {
    // Nothing changed, so there is no log and no bar update.
    return;
  }

  if (auto bar = ctx.bar.change_if_different([&](ui::BarState& b) { b.max = max; })) ui::push_bar(ctx, *bar);
}

void post_layout(main::Context& ctx, std::shared_ptr<shell::Window> window) {
  // The lambda holds the shared_ptr, so the window stays alive until the posted layout runs.
  ctx.app.post([&ctx, window = std::move(window)] { layout(ctx, *window); });
}

void on_window_event(main::Context& ctx, shell::Window& window, const shell::WindowEvent& event) {
  using Kind = shell::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::Resized:
    case Kind::ScaleFactorChanged:
      layout(ctx, window);
      break;
    case Kind::Focused:
      // A focus change marks the bar inactive or active, and the state is pushed only when it
      // changed.
      if (auto bar = ctx.bar.change_if_different([&](ui::BarState& b) { b.inactive = !event.focused; })) {
        ui::push_bar(ctx, *bar);
      }
      break;
  }
}

}  // namespace kesa::frame
