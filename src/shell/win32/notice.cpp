/*
 * Shows a short text centred at the top of the parent for a set time, in a child window that never
 * takes activation or clicks. show() sets the text and window name, places the notice and starts
 * one timer, whose tick hides it. place() sizes the notice to its text at the given DPI and may be
 * called again on a resize. All methods do nothing if the window could not be made.
 */
#include "shell/win32/notice.h"

#include <algorithm>
#include <utility>

#include "base/win32.h"
#include "shell/win32/card_look.h"

namespace kesa::shell::win32 {
namespace {

constexpr int MARGIN = 16, PAD_X = 18, PAD_Y = 10;
// The id of the one timer; reusing it in SetTimer replaces a timer still running, so new text gets
// its full time.
constexpr UINT_PTR OVER = 1;

}  // namespace

Notice::Notice(HWND parent) {
  static const ATOM registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Notice::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = NOTICE_CLASS;
    return RegisterClassExW(&wc);
  }();
  (void)registered;
  hwnd_ = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TRANSPARENT, NOTICE_CLASS, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0,
                          0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  // Without the pointer, proc falls to DefWindowProcW for every message.
  if (hwnd_ != nullptr) SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Notice::~Notice() {
  if (hwnd_ != nullptr && IsWindow(hwnd_)) {
    KillTimer(hwnd_, OVER);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  if (font_ != nullptr) DeleteObject(font_);
}

void Notice::show(const std::string& text, std::chrono::milliseconds time, SIZE client, UINT dpi) {
  if (hwnd_ == nullptr) return;
  text_ = kesa::win32::to_utf16(text);
  // Its text is its name: read out by screen readers as it appears.
  SetWindowTextW(hwnd_, text_.c_str());
  place(client, dpi);
  ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
  InvalidateRect(hwnd_, nullptr, TRUE);
  // A zero or negative time becomes 1 ms, so the notice still goes on the next timer tick.
  SetTimer(hwnd_, OVER, static_cast<UINT>(std::max<std::chrono::milliseconds::rep>(1, time.count())), nullptr);
}

void Notice::place(SIZE client, UINT dpi) {
  if (hwnd_ == nullptr) return;
  // Fonts are rebuilt only when the DPI changes or none exists yet.
  if (dpi != dpi_ || font_ == nullptr) {
    dpi_ = std::max(96u, dpi);
    if (font_ != nullptr) DeleteObject(font_);
    font_ = card_font(dpi_, FW_SEMIBOLD, 1.1);
  }
  HDC dc = GetDC(hwnd_);
  RECT measured{0, 0, 0, 0};
  paint_text(dc, measured, text_, font_, CARD_TEXT, false, true);
  ReleaseDC(hwnd_, dc);
  // Example at 96 DPI: text 200 pixels wide gives 200 + 36 = 236; in a client 200 wide it is
  // capped at 200 - 32 = 168; never below 1.
  const int width = std::max(1, std::min(static_cast<int>(measured.right) + 2 * px(PAD_X),
                                         static_cast<int>(client.cx) - 2 * px(MARGIN)));
  const int height = static_cast<int>(measured.bottom) + 2 * px(PAD_Y);
  // No SWP_SHOWWINDOW here, so placing a hidden notice on resize leaves it hidden.
  SetWindowPos(hwnd_, HWND_TOP, std::max(0, (static_cast<int>(client.cx) - width) / 2), px(MARGIN), width, height,
               SWP_NOACTIVATE);
}

LRESULT CALLBACK Notice::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Notice*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr) {
    switch (message) {
      case WM_ERASEBKGND:
        // Nothing is erased; paint() covers the whole client area, which avoids a flash.
        return 1;
      case WM_PAINT:
        self->paint();
        return 0;
      case WM_TIMER:
        if (wparam == OVER) {
          // The timer is killed so it fires once; the notice stays made and is shown again by the
          // next show().
          KillTimer(hwnd, OVER);
          ShowWindow(hwnd, SW_HIDE);
          return 0;
        }
        break;
      case WM_NCHITTEST:
        // Clicks go to the page below, as the page's own toast lets them.
        return HTTRANSPARENT;
      default:
        break;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Notice::paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  RECT r;
  GetClientRect(hwnd_, &r);
  const CardColours c = card_colours();
  // The radius passed is the notice's full height.
  paint_panel(dc, r, r.bottom - r.top, c.panel, c.line, c.behind);
  paint_text(dc, r, text_, font_, c.text, false);
  EndPaint(hwnd_, &ps);
}

}  // namespace kesa::shell::win32
