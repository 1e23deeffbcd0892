/*
 * Shows the runtime's notifications as notification-area balloons from a hidden window of its own,
 * and reports their life back to the runtime. The constructor registers the window class once per
 * process and makes the window, whose user-data slot points back at the object. The first show
 * adds the icon and later ones modify it. One notification is held at a time, together with the
 * page that showed it; a click also passes that page to the callback.
 */
#include "shell/win32/webview2/site_notifications.h"

#include <shellapi.h>

#include <algorithm>
#include <utility>

#include "notify/notify.h"

namespace kesa::shell::win32::webview2 {
namespace {

constexpr wchar_t CLASS[] = L"KesaSiteNotifications";
constexpr UINT CALLBACK_MESSAGE = WM_APP + 41;
constexpr UINT ICON_ID = 1;  // the program's own icon

// The page's text into a field of the notification area's own, cut as on Linux and to its size.
template <size_t N>
void put(wchar_t (&field)[N], const std::string& text, size_t max_chars) {
  // Text longer than the field is cut to N - 1 characters and the field is always terminated, so
  // szInfoTitle takes at most 63.
  const std::wstring wide = kesa::win32::to_utf16(notify::desktop_text(text, max_chars, notify::Markup::Plain));
  const size_t n = std::min(wide.size(), N - 1);
  std::copy_n(wide.c_str(), n, field);
  field[n] = L'\0';
}

std::string read(ICoreWebView2Notification* notification, HRESULT (STDMETHODCALLTYPE ICoreWebView2Notification::*get)(LPWSTR*)) {
  LPWSTR text = nullptr;
  // A getter that fails gives an empty text.
  return SUCCEEDED((notification->*get)(&text)) ? take_string(text) : std::string();
}

}  // namespace

SiteNotifications::SiteNotifications(std::function<void(const std::string&)> on_click) : on_click_(std::move(on_click)) {
  // As a local static, the class is registered on the first construction only. A failed
  // registration leaves hwnd_ null below, and show then always returns false.
  static const ATOM registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &SiteNotifications::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = CLASS;
    return RegisterClassExW(&wc);
  }();
  (void)registered;
  // Never shown: it only hears the notification area.
  hwnd_ = CreateWindowExW(0, CLASS, L"Kesa", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  // Set after creation, so messages sent during CreateWindowExW find no object and go to the
  // default procedure.
  if (hwnd_ != nullptr) SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

SiteNotifications::~SiteNotifications() {
  if (added_) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd_;
    // The same icon id that show adds and modifies.
    data.uID = 1;
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
  if (shown_) shown_->ReportClosed();
  if (hwnd_ != nullptr) {
    // Cleared first, so nothing the window receives while it is destroyed reaches this object.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

bool SiteNotifications::show(ComPtr<ICoreWebView2Notification> notification, std::string page) {
  if (hwnd_ == nullptr || !notification) return false;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd_;
  data.uID = 1;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO | NIF_SHOWTIP;
  data.uCallbackMessage = CALLBACK_MESSAGE;
  data.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(ICON_ID));
  // Four characters and the terminator.
  std::copy_n(L"Kesa", 5, data.szTip);
  put(data.szInfoTitle, read(notification.Get(), &ICoreWebView2Notification::get_Title), notify::MAX_TITLE_CHARS);
  put(data.szInfo, read(notification.Get(), &ICoreWebView2Notification::get_Body), notify::MAX_BODY_CHARS);
  data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
  data.hBalloonIcon = data.hIcon;
  if (!added_) {
    if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
    // Version 4 puts the balloon event in the low word of lparam, which proc reads.
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
    added_ = true;
  } else if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
    return false;
  }
  // The one replaced is reported closed before the new one is reported shown.
  if (shown_) shown_->ReportClosed();
  shown_ = std::move(notification);
  page_ = std::move(page);
  shown_->ReportShown();
  return true;
}

void SiteNotifications::close(ICoreWebView2Notification* notification) {
  // Only the notification held is taken away; any other, or one already ended, is ignored, and the
  // runtime is not told of a close here.
  if (!shown_ || shown_.Get() != notification) return;
  shown_.Reset();
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd_;
  data.uID = 1;
  data.uFlags = NIF_INFO;  // an empty text takes the balloon away
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

void SiteNotifications::ended(bool clicked) {
  // Taken out first, so a later click or timeout for the same balloon finds nothing and returns.
  auto shown = std::exchange(shown_, nullptr);
  if (!shown) return;
  const std::string page = std::exchange(page_, {});
  if (clicked) {
    // The page's own click handler runs as well, while the page is there.
    shown->ReportClicked();
    if (on_click_) on_click_(page);
  } else {
    shown->ReportClosed();
  }
}

LRESULT CALLBACK SiteNotifications::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<SiteNotifications*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr && message == CALLBACK_MESSAGE) {
    switch (LOWORD(lparam)) {
      case NIN_BALLOONUSERCLICK:
        self->ended(true);
        return 0;
      case NIN_BALLOONTIMEOUT:
        self->ended(false);
        return 0;
      // Other icon events are swallowed without reaching the default procedure.
      default:
        return 0;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace kesa::shell::win32::webview2
