/*
 * Builds the title-bar view and sets up its controller. make_bar measures the window through
 * frame::measure and passes a failed measurement on as its error. Otherwise it places the bar view
 * at the top left, spanning the full client width and the measured bar height. hook_bar then turns
 * off the engine's browser chrome one setting at a time and routes key presses and focus to the
 * win handlers.
 */
#include "bar/bar.h"

#include "frame/frame.h"
#include "main/log.h"
#include "win/views.h"
#include "win/win.h"

namespace kesa::bar {

Result<std::shared_ptr<shell::View>> make_bar(main::Context& ctx, shell::Window& window) {
  auto client = frame::measure(window);
  if (!client) return std::unexpected(client.error());
  return window.add_view(win::bar_view(ctx), {0, 0, client->size.width, client->bar});
}

// The key handler holds the window only as a weak pointer, so it does not keep the window alive.
// ctx is captured by reference and must outlive the controller's handlers.
void hook_bar(main::Context& ctx, shell::Controller& controller, std::weak_ptr<shell::Window> window) {
  // A setting the engine lacks is skipped; the others still apply.
  (void)controller.set_default_context_menus_enabled(false);
  (void)controller.set_status_bar_enabled(false);
  (void)controller.set_browser_accelerator_keys_enabled(false);
  (void)controller.set_pinch_zoom_enabled(false);
  (void)controller.set_swipe_navigation_enabled(false);
  (void)controller.add_accelerator_key_pressed(
      [&ctx, window = std::move(window)](shell::AcceleratorKeyEvent& event) { win::on_key(ctx, window, event); });
  (void)controller.add_got_focus([&ctx] { win::start_refocus(ctx); });
  main::log("bar hooked");
}

}  // namespace kesa::bar
