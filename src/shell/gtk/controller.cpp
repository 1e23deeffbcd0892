#include "shell/gtk/controller.h"

namespace kesa::shell::gtk {

Result<std::string> ControllerImpl::user_agent() {
  const char* agent = webkit_settings_get_user_agent(webkit_web_view_get_settings(view_));
  if (agent == nullptr) return fail("the view has no user agent");
  return std::string(agent);
}

Result<void> ControllerImpl::set_user_agent(const std::string& user_agent) {
  webkit_settings_set_user_agent(webkit_web_view_get_settings(view_), user_agent.c_str());
  return ok();
}

// WebKitGTK shows its context menu unless the view's context-menu signal says it handled it.
Result<void> ControllerImpl::set_default_context_menus_enabled(bool on) {
  context_menus_ = on;
  return ok();
}

// WebKitGTK never draws a status bubble of its own; there is nothing to turn on.
Result<void> ControllerImpl::set_status_bar_enabled(bool on) {
  if (on) return fail("not available");
  return ok();
}

// The bare WebKitGTK view binds no browser shortcuts (reload, zoom, find, ...): off is how it
// always is, and on is not available.
Result<void> ControllerImpl::set_browser_accelerator_keys_enabled(bool on) {
  if (on) return fail("not available");
  return ok();
}

// Touchpad pinch zoom has no switch in WebKitGTK 2.50.
Result<void> ControllerImpl::set_pinch_zoom_enabled(bool) { return fail("not available"); }

Result<void> ControllerImpl::set_swipe_navigation_enabled(bool on) {
  webkit_settings_set_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(view_), on);
  return ok();
}

Result<void> ControllerImpl::add_navigation_completed(std::function<void(const NavigationCompleted&)> handler) {
  completed_.push_back(std::move(handler));
  return ok();
}

Result<void> ControllerImpl::add_accelerator_key_pressed(std::function<void(AcceleratorKeyEvent&)> handler) {
  keys_.push_back(std::move(handler));
  return ok();
}

Result<void> ControllerImpl::add_got_focus(std::function<void()> handler) {
  focus_.push_back(std::move(handler));
  return ok();
}

void ControllerImpl::navigation_completed(const NavigationCompleted& args) {
  for (auto& h : completed_) h(args);
}

void ControllerImpl::accelerator_key(AcceleratorKeyEvent& event) {
  for (auto& h : keys_) h(event);
}

void ControllerImpl::got_focus() {
  for (auto& h : focus_) h();
}

}  // namespace kesa::shell::gtk
