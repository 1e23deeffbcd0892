/*
 * Adapts one WebView2 controller and its web view to the shell's Controller port. Each setter
 * fetches the settings interface version that carries its property. Each add_ method wraps a
 * listener in a runtime handler and registers it. Runtime failures come back as failed Results
 * with short texts, not HRESULTs. Navigation completions are filtered and reshaped through the two
 * functions given at construction.
 */
#include "shell/win32/webview2/controller.h"

#include <utility>

namespace kesa::shell::win32::webview2 {

// `navigation_address` must be callable, since every completion calls it; `timed_out` may be
// empty, and then a failure keeps the runtime's own status.
ControllerPort::ControllerPort(ComPtr<ICoreWebView2Controller> controller, ComPtr<ICoreWebView2> webview,
                               std::function<std::optional<std::string>(UINT64)> navigation_address,
                               std::function<bool(UINT64)> timed_out)
    : controller_(std::move(controller)), webview_(std::move(webview)),
      navigation_address_(std::move(navigation_address)), timed_out_(std::move(timed_out)) {}

// The newer settings come by interface query; a runtime without one answers "not available".
template <typename Settings>
Result<ComPtr<Settings>> ControllerPort::settings() {
  // The settings are fetched again on every call, not cached; a missing web view or a failing
  // getter ends here.
  ComPtr<ICoreWebView2Settings> base;
  if (!webview_ || FAILED(webview_->get_Settings(&base))) return fail("the view's settings are not available");
  ComPtr<Settings> out;
  // `As` queries for the newer interface, e.g. ICoreWebView2Settings6 on a runtime without it
  // fails here with "not available".
  if (FAILED(base.As(&out))) return fail("not available");
  return out;
}

Result<std::string> ControllerPort::user_agent() {
  auto s = settings<ICoreWebView2Settings2>();
  if (!s) return std::unexpected(s.error());
  LPWSTR text = nullptr;
  if (FAILED((*s)->get_UserAgent(&text))) return fail("couldn't read the user agent");
  return take_string(text);
}

Result<void> ControllerPort::set_user_agent(const std::string& user_agent) {
  auto s = settings<ICoreWebView2Settings2>();
  if (!s) return std::unexpected(s.error());
  if (FAILED((*s)->put_UserAgent(kesa::win32::to_utf16(user_agent).c_str()))) return fail("couldn't set the user agent");
  return ok();
}

// One boolean setting, on the settings interface that has it.
template <typename Settings>
Result<void> ControllerPort::put(HRESULT (STDMETHODCALLTYPE Settings::*setter)(BOOL), bool on) {
  auto s = settings<Settings>();
  // A missing interface and a refused setter both answer "not available". Settings is deduced from
  // the member pointer, so each setter below picks its interface version just by naming the
  // method.
  if (!s || FAILED(((*s).Get()->*setter)(on ? TRUE : FALSE))) return fail("not available");
  return ok();
}

Result<void> ControllerPort::set_default_context_menus_enabled(bool on) {
  return put(&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled, on);
}

Result<void> ControllerPort::set_status_bar_enabled(bool on) {
  return put(&ICoreWebView2Settings::put_IsStatusBarEnabled, on);
}

Result<void> ControllerPort::set_browser_accelerator_keys_enabled(bool on) {
  // Accelerator keys need ICoreWebView2Settings3, pinch zoom 5 and swipe navigation 6; a runtime
  // lacking one answers a failure for that setter only.
  return put(&ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled, on);
}

Result<void> ControllerPort::set_pinch_zoom_enabled(bool on) {
  return put(&ICoreWebView2Settings5::put_IsPinchZoomEnabled, on);
}

Result<void> ControllerPort::set_swipe_navigation_enabled(bool on) {
  return put(&ICoreWebView2Settings6::put_IsSwipeNavigationEnabled, on);
}

Result<void> ControllerPort::add_navigation_completed(std::function<void(const NavigationCompleted&)> listener) {
  if (!webview_) return fail("the view has no web view");
  auto h = handler<ICoreWebView2NavigationCompletedEventHandler>(
      [listener = std::move(listener), address = navigation_address_, timed_out = timed_out_](
          ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        BOOL success = FALSE;
        COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        UINT64 id = 0;
        // A completion whose fields cannot be read is dropped, not reported with guessed values;
        // the error status is read only on failure, so a success carries UNKNOWN.
        if (FAILED(args->get_IsSuccess(&success))) return;
        if (!success && FAILED(args->get_WebErrorStatus(&status))) return;
        args->get_NavigationId(&id);
        auto uri = address(id);
        // A navigation that `navigation_address` knows nothing of is skipped, successes included.
        if (!uri) return;
        // Only failures are rewritten, e.g. a failed navigation for which `timed_out(id)` answers
        // true reaches the listener as TIMEOUT.
        if (!success && timed_out && timed_out(id)) status = COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT;
        listener({.is_success = success != FALSE, .web_error_status = static_cast<std::int32_t>(status), .uri = *uri});
      });
  EventRegistrationToken token{};
  // The registration token is dropped, so nothing here removes the listener again.
  if (FAILED(webview_->add_NavigationCompleted(h.Get(), &token))) return fail("couldn't watch navigations");
  return ok();
}

Result<void> ControllerPort::add_accelerator_key_pressed(std::function<void(AcceleratorKeyEvent&)> listener) {
  if (!controller_) return fail("the view has no controller");
  auto h = handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
      [listener = std::move(listener)](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
        // The wrapper holds the runtime's pointer without a reference of its own, so it is good
        // only during this call.
        KeyEventArgs event(args);
        listener(event);
      });
  EventRegistrationToken token{};
  if (FAILED(controller_->add_AcceleratorKeyPressed(h.Get(), &token))) return fail("couldn't watch keys");
  return ok();
}

Result<void> ControllerPort::add_got_focus(std::function<void()> listener) {
  if (!controller_) return fail("the view has no controller");
  auto h = handler<ICoreWebView2FocusChangedEventHandler>(
      [listener = std::move(listener)](ICoreWebView2Controller*, IUnknown*) { listener(); });
  EventRegistrationToken token{};
  if (FAILED(controller_->add_GotFocus(h.Get(), &token))) return fail("couldn't watch the focus");
  return ok();
}

Result<KeyEventKind> KeyEventArgs::kind() const {
  COREWEBVIEW2_KEY_EVENT_KIND kind{};
  if (FAILED(args_->get_KeyEventKind(&kind))) return fail("couldn't read the key event");
  switch (kind) {
    case COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN: return KeyEventKind::KeyDown;
    case COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP: return KeyEventKind::KeyUp;
    case COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN: return KeyEventKind::SystemKeyDown;
    case COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP: return KeyEventKind::SystemKeyUp;
  }
  // A kind outside the four known values fails rather than being mapped to one of them.
  return fail("unknown key event");
}

Result<std::uint32_t> KeyEventArgs::virtual_key() const {
  UINT key = 0;
  if (FAILED(args_->get_VirtualKey(&key))) return fail("couldn't read the key");
  return key;
}

Result<PhysicalKeyStatus> KeyEventArgs::physical_key_status() const {
  COREWEBVIEW2_PHYSICAL_KEY_STATUS s{};
  if (FAILED(args_->get_PhysicalKeyStatus(&s))) return fail("couldn't read the key's status");
  // Each BOOL becomes a bool by comparison with FALSE, so any nonzero value counts as true.
  return PhysicalKeyStatus{.repeat_count = s.RepeatCount,
                           .is_extended_key = s.IsExtendedKey != FALSE,
                           .is_menu_key_down = s.IsMenuKeyDown != FALSE,
                           .was_key_down = s.WasKeyDown != FALSE,
                           .is_key_released = s.IsKeyReleased != FALSE};
}

}  // namespace kesa::shell::win32::webview2
