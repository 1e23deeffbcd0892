// The engine surface the hooks program against, mapped onto one WebKitWebView.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <vector>

#include "shell/shell.h"

namespace kesa::shell::gtk {

// Stores hook settings and handler lists. The view drives it by calling navigation_completed,
// accelerator_key and got_focus.
class ControllerImpl final : public Controller {
 public:
  explicit ControllerImpl(WebKitWebView* view) : view_(view) {}

  Result<std::string> user_agent() override;
  Result<void> set_user_agent(const std::string& user_agent) override;
  // Only records the flag; the view reads it back through context_menus_enabled.
  Result<void> set_default_context_menus_enabled(bool on) override;
  Result<void> set_status_bar_enabled(bool on) override;
  Result<void> set_browser_accelerator_keys_enabled(bool on) override;
  Result<void> set_pinch_zoom_enabled(bool on) override;
  Result<void> set_swipe_navigation_enabled(bool on) override;
  // The add_ methods only append: handlers are never removed, and they run in the order they were
  // added.
  Result<void> add_navigation_completed(std::function<void(const NavigationCompleted&)> handler) override;
  Result<void> add_accelerator_key_pressed(std::function<void(AcceleratorKeyEvent&)> handler) override;
  Result<void> add_got_focus(std::function<void()> handler) override;

  // The view's side, all on the main thread.
  void navigation_completed(const NavigationCompleted& args);
  // Every handler receives the same event by reference, so later handlers see any changes made by
  // earlier ones.
  void accelerator_key(AcceleratorKeyEvent& event);
  void got_focus();
  bool context_menus_enabled() const { return context_menus_; }

 private:
  WebKitWebView* view_;  // borrowed: the view owns this controller
  // Context menus stay on until set_default_context_menus_enabled(false) is called.
  bool context_menus_ = true;
  std::vector<std::function<void(const NavigationCompleted&)>> completed_;
  std::vector<std::function<void(AcceleratorKeyEvent&)>> keys_;
  std::vector<std::function<void()>> focus_;
};

}  // namespace kesa::shell::gtk
