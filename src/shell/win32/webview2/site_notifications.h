// The site's notifications on the desktop as Kesa's own: taken from the runtime
// (NotificationReceived, ICoreWebView2_24) and shown from the notification area under Kesa's
// name and icon, which Windows turns into a toast of the app. The runtime's own toast would
// carry the runtime's name and the site's origin, and its click would not come back to Kesa.
// A click on one brings the window forward on the page that showed it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "shell/win32/webview2/com.h"

namespace kesa::shell::win32::webview2 {

class SiteNotifications {
 public:
  // Main thread. `on_click`: the page that showed the notification the user clicked.
  explicit SiteNotifications(std::function<void(const std::string& page)> on_click);
  ~SiteNotifications();
  SiteNotifications(const SiteNotifications&) = delete;
  SiteNotifications& operator=(const SiteNotifications&) = delete;

  // The newest replaces the one still shown (the desktop keeps one per app at a time here).
  // False when the desktop took none: the page then hears that it closed.
  bool show(ComPtr<ICoreWebView2Notification> notification, std::string page);
  // The page closed it.
  void close(ICoreWebView2Notification* notification);

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void ended(bool clicked);

  std::function<void(const std::string&)> on_click_;
  HWND hwnd_ = nullptr;
  bool added_ = false;
  ComPtr<ICoreWebView2Notification> shown_;
  std::string page_;
};

}  // namespace kesa::shell::win32::webview2
