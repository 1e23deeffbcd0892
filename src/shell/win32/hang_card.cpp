/*
 * Asks the user to wait for or reload a page that has stopped answering. The card is a child
 * window of the parent, made on the first show() and kept, shown or hidden, until the HangCard
 * goes. show() sizes it to its title at the given DPI, centres it over the view and moves the
 * keyboard to Wait when it newly appears; hide() gives the keyboard back. Messages reach the
 * object through the pointer in the window's user data. Wait, Escape and Reload each call back to
 * the owner, which may destroy the card.
 */
#include "shell/win32/hang_card.h"

#include <algorithm>
#include <utility>

#include "shell/win32/card_look.h"

namespace kesa::shell::win32 {
namespace {

// Logical pixels at 96 DPI, scaled by px(): at 144 DPI, MulDiv(24, 144, 96) makes PADDING 36 and
// WIDTH 540.
constexpr int WIDTH = 360, PADDING = 24, GAP = 20, BUTTON_HEIGHT = 36, BUTTON_GAP = 12;
// Child-control ids of the two buttons, read back from the low word of WM_COMMAND's wparam.
constexpr int WAIT_ID = 1, RELOAD_ID = 2;

}  // namespace

HangCard::HangCard(HWND parent, std::function<void()> wait, std::function<void()> reload)
    : parent_(parent), wait_(std::move(wait)), reload_(std::move(reload)) {}

HangCard::~HangCard() {
  // Hidden first, while the window still exists, so the keyboard can go back to where it was.
  hide();
  if (hwnd_ != nullptr && IsWindow(hwnd_)) {
    // Cleared before destroying, so messages sent during DestroyWindow fall to DefWindowProcW
    // instead of reaching this object as it is torn down.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  for (HFONT font : {title_font_, button_font_}) {
    if (font != nullptr) DeleteObject(font);
  }
}

void HangCard::make() {
  // The class is registered once per process, by the first card made; later cards reuse it.
  static const ATOM registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &HangCard::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = HANG_CARD_CLASS;
    return RegisterClassExW(&wc);
  }();
  (void)registered;
  // Its text is its name for screen readers; the buttons are real buttons, named by their text,
  // and Tab, Enter and Escape work among them as in a dialog (card_message).
  hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, HANG_CARD_CLASS, NOT_RESPONDING, WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                          0, 0, 0, 0, parent_, nullptr, GetModuleHandleW(nullptr), nullptr);
  // When creation fails, nothing is kept, and the next show() tries to make the window again.
  if (hwnd_ == nullptr) return;
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  const auto button = [&](const wchar_t* label, int id) {
    return CreateWindowExW(0, L"BUTTON", label, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, 0, 0, 0, 0, hwnd_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  };
  wait_button_ = button(L"Wait", WAIT_ID);
  reload_button_ = button(L"Reload", RELOAD_ID);
  mark_alert(hwnd_, NOT_RESPONDING);
}

void HangCard::show(const RECT& over, UINT dpi) {
  if (hwnd_ == nullptr) make();
  if (hwnd_ == nullptr) return;
  if (dpi != dpi_ || title_font_ == nullptr) {
    // Kept at 96 or more, so px() never gives less than the logical length.
    dpi_ = std::max(96u, dpi);
    for (HFONT* font : {&title_font_, &button_font_}) {
      if (*font != nullptr) DeleteObject(std::exchange(*font, nullptr));
    }
    title_font_ = card_font(dpi_, FW_BOLD, 1.3);
    button_font_ = card_font(dpi_, FW_SEMIBOLD);
  }
  const int room_x = std::max(1, static_cast<int>(over.right - over.left));
  const int room_y = std::max(1, static_cast<int>(over.bottom - over.top));
  // Example at 144 DPI over a view 400 pixels wide: width is min(540, 400) = 400, inner is 400 -
  // 72 = 328, and each button gets (328 - 18) / 2 = 155.
  const int width = std::min(px(WIDTH), room_x);
  const int inner = std::max(1, width - 2 * px(PADDING));
  // The text's height at this width (and the desktop's text size) decides the card's.
  HDC dc = GetDC(hwnd_);
  RECT title{0, 0, inner, 0};
  paint_text(dc, title, NOT_RESPONDING, title_font_, CARD_TEXT, true, true);
  ReleaseDC(hwnd_, dc);
  // Capped at the view's height, so a short view clips the card rather than letting it spill past
  // the view.
  const int height = std::min(room_y, px(PADDING) * 2 + static_cast<int>(title.bottom) + px(GAP) + px(BUTTON_HEIGHT));
  const bool was_shown = shown();
  SetWindowPos(hwnd_, HWND_TOP, over.left + (room_x - width) / 2, over.top + (room_y - height) / 2, width, height,
               SWP_NOACTIVATE | SWP_SHOWWINDOW);
  const int button_width = (inner - px(BUTTON_GAP)) / 2;
  const int button_top = height - px(PADDING) - px(BUTTON_HEIGHT);
  MoveWindow(wait_button_, px(PADDING), button_top, button_width, px(BUTTON_HEIGHT), TRUE);
  MoveWindow(reload_button_, px(PADDING) + button_width + px(BUTTON_GAP), button_top, button_width, px(BUTTON_HEIGHT), TRUE);
  InvalidateRect(hwnd_, nullptr, TRUE);
  // Only a newly shown card keeps the old focus; showing it again after a resize or a DPI change
  // leaves both the focus and focus_before_ as they are.
  if (!was_shown) {
    focus_before_ = GetFocus();
    SetFocus(wait_button_);
  }
}

void HangCard::hide() {
  if (!shown()) return;
  HWND focus = GetFocus();
  // The focus goes back only when the card or one of its buttons held it; if the user moved it
  // elsewhere, it stays there.
  const bool held = focus != nullptr && (focus == hwnd_ || IsChild(hwnd_, focus));
  ShowWindow(hwnd_, SW_HIDE);
  if (held && focus_before_ != nullptr && IsWindow(focus_before_)) SetFocus(focus_before_);
  focus_before_ = nullptr;
}

LRESULT CALLBACK HangCard::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<HangCard*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr) return self->handle(message, wparam, lparam);
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT HangCard::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  // Dialog keys and whatever card_window_message takes are handled before this card's own
  // messages.
  if (LRESULT result = 0; card_window_message(hwnd_, message, wparam, lparam, result)) return result;
  switch (message) {
    case WM_PAINT:
      paint();
      return 0;
    case WM_DRAWITEM:
      draw_button(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return TRUE;
    case WM_COMMAND: {
      // Escape (IDCANCEL from the dialog keys) means Wait.
      const int id = LOWORD(wparam);
      // A WM_COMMAND with a zero lparam comes from no control, so only the dialog-key IDCANCEL
      // matches the first test.
      if ((lparam == 0 && id == IDCANCEL) || (HIWORD(wparam) == BN_CLICKED && id == WAIT_ID)) {
        // The owner hides the card; its callback may drop it, so nothing of it is touched after.
        auto wait = wait_;
        wait();
        return 0;
      }
      if (HIWORD(wparam) == BN_CLICKED && id == RELOAD_ID) {
        // Copied for the same reason as wait_: the callback may destroy this object.
        auto reload = reload_;
        reload();
        return 0;
      }
      break;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void HangCard::paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  RECT r;
  GetClientRect(hwnd_, &r);
  const CardColours c = card_colours();
  // The client rectangle is painted whole here; the buttons paint themselves through WM_DRAWITEM.
  paint_panel(dc, r, px(18), c.panel, c.line, c.behind);
  RECT title{r.left + px(PADDING), r.top + px(PADDING), r.right - px(PADDING), r.bottom};
  paint_text(dc, title, NOT_RESPONDING, title_font_, c.text, true);
  EndPaint(hwnd_, &ps);
}

void HangCard::draw_button(const DRAWITEMSTRUCT& item) {
  // The flag is true only for Reload, so the two buttons are drawn apart by which handle sent the
  // item.
  paint_card_button(item, item.hwndItem == reload_button_, button_font_, px(12), px(3));
}

}  // namespace kesa::shell::win32
