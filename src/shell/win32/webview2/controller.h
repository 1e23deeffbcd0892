// The shell's Controller port over one view's WebView2 controller: what the core's hooks set
// and listen to. navigation_address answers the address a navigation was for, or nothing for
// one the view cancelled itself (a refused address is no failed page).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "shell/shell.h"
#include "shell/win32/webview2/com.h"

namespace kesa::shell::win32::webview2 {

class ControllerPort final : public Controller {
 public:
  ControllerPort(ComPtr<ICoreWebView2Controller> controller, ComPtr<ICoreWebView2> webview,
                 std::function<std::optional<std::string>(UINT64 navigation)> navigation_address,
                 std::function<bool(UINT64 navigation)> timed_out = {});

  Result<std::string> user_agent() override;
  Result<void> set_user_agent(const std::string& user_agent) override;
  Result<void> set_default_context_menus_enabled(bool on) override;
  Result<void> set_status_bar_enabled(bool on) override;
  Result<void> set_browser_accelerator_keys_enabled(bool on) override;
  Result<void> set_pinch_zoom_enabled(bool on) override;
  Result<void> set_swipe_navigation_enabled(bool on) override;
  Result<void> add_navigation_completed(std::function<void(const NavigationCompleted&)> handler) override;
  Result<void> add_accelerator_key_pressed(std::function<void(AcceleratorKeyEvent&)> handler) override;
  Result<void> add_got_focus(std::function<void()> handler) override;

 private:
  template <typename Settings>
  Result<ComPtr<Settings>> settings();
  template <typename Settings>
  Result<void> put(HRESULT (STDMETHODCALLTYPE Settings::*setter)(BOOL), bool on);

  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  std::function<std::optional<std::string>(UINT64)> navigation_address_;
  // The view stopped it at its time limit: reported as timed out, not as cancelled.
  std::function<bool(UINT64)> timed_out_;
};

// The key event as the port reads it.
class KeyEventArgs final : public AcceleratorKeyEvent {
 public:
  explicit KeyEventArgs(ICoreWebView2AcceleratorKeyPressedEventArgs* args) : args_(args) {}
  Result<KeyEventKind> kind() const override;
  Result<std::uint32_t> virtual_key() const override;
  Result<PhysicalKeyStatus> physical_key_status() const override;
  void set_handled(bool handled) override { args_->put_Handled(handled ? TRUE : FALSE); }

 private:
  ICoreWebView2AcceleratorKeyPressedEventArgs* args_;
};

}  // namespace kesa::shell::win32::webview2
