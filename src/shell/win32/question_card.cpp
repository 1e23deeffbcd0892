/*
 * Asks the user a yes-or-no question in a card at the lower left of the parent. The card is made
 * hidden in the constructor, which also records the current focus. The first place() shows it and
 * moves the keyboard to the decline button, and later calls only move and resize it. A press or
 * Escape calls the answer callback at most once, and the owner may drop the card from there. The
 * destructor destroys the window and returns the keyboard if the card held it.
 */
#include "shell/win32/question_card.h"

#include <algorithm>
#include <utility>

#include "base/win32.h"
#include "shell/win32/card_look.h"

namespace kesa::shell::win32 {
namespace {

constexpr int WIDTH = 340, MARGIN = 16, PADDING = 22, GAP = 10, BUTTON_HEIGHT = 36, BUTTON_GAP = 12;
constexpr int ACCEPT_ID = 1, DECLINE_ID = 2;

}  // namespace

QuestionCard::QuestionCard(HWND parent, Question question, std::function<void(bool)> answer)
    : title_(kesa::win32::to_utf16(question.title)), text_(kesa::win32::to_utf16(question.text)),
      answer_(std::move(answer)) {
  static const ATOM registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &QuestionCard::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = QUESTION_CLASS;
    return RegisterClassExW(&wc);
  }();
  (void)registered;
  // Starts at the parent's DPI, at least 96, until place() passes one.
  dpi_ = std::max(96u, GetDpiForWindow(parent));
  // Taken before the card exists, so it names what had the keyboard before the card took it.
  focus_before_ = GetFocus();
  // Its title is its name for screen readers; the buttons are real buttons, named by their text.
  hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, QUESTION_CLASS, title_.c_str(),
                          WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0, 0, parent, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
  // On failure place() and the rest do nothing, and no answer can ever come.
  if (hwnd_ == nullptr) return;
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  const auto button = [&](const std::string& label, int id) {
    return CreateWindowExW(0, L"BUTTON", kesa::win32::to_utf16(label).c_str(),
                           WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, 0, 0, 0, 0, hwnd_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  };
  // As the app's cards have them: the main button first.
  accept_ = button(question.accept, ACCEPT_ID);
  decline_ = button(question.decline, DECLINE_ID);
  // The window name is the title; the body text is passed separately here.
  mark_alert(hwnd_, text_.c_str());
}

QuestionCard::~QuestionCard() {
  if (hwnd_ != nullptr && IsWindow(hwnd_)) {
    // A press took the keyboard from the page (F11 and the game's keys): it goes back.
    HWND focus = GetFocus();
    const bool held = focus != nullptr && (focus == hwnd_ || IsChild(hwnd_, focus));
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
    // The focus is restored after destruction and only when the card held it, so focus the user
    // moved elsewhere stays put.
    if (held && focus_before_ != nullptr && IsWindow(focus_before_)) SetFocus(focus_before_);
  }
  for (HFONT font : {title_font_, text_font_, button_font_}) {
    if (font != nullptr) DeleteObject(font);
  }
}

void QuestionCard::place(SIZE client, UINT dpi) {
  if (hwnd_ == nullptr) return;
  // Fonts are rebuilt only when the DPI changes or none exists yet.
  if (dpi != dpi_ || title_font_ == nullptr) {
    dpi_ = std::max(96u, dpi);
    for (HFONT* font : {&title_font_, &text_font_, &button_font_}) {
      if (*font != nullptr) DeleteObject(std::exchange(*font, nullptr));
    }
    title_font_ = card_font(dpi_, FW_BOLD, 1.3);
    text_font_ = card_font(dpi_, FW_NORMAL);
    button_font_ = card_font(dpi_, FW_SEMIBOLD);
  }
  // Example at 96 DPI in a client 300 wide: width is min(340, 268) = 268, inner is 268 - 44 = 224,
  // and each button gets (224 - 12) / 2 = 106.
  const int width = std::max(1, std::min(px(WIDTH), static_cast<int>(client.cx) - 2 * px(MARGIN)));
  const int inner = std::max(1, width - 2 * px(PADDING));
  // The texts' heights at this width decide the card's.
  HDC dc = GetDC(hwnd_);
  RECT title{0, 0, inner, 0}, text{0, 0, inner, 0};
  paint_text(dc, title, title_, title_font_, CARD_TEXT, true, true);
  paint_text(dc, text, text_, text_font_, CARD_MUTED, true, true);
  ReleaseDC(hwnd_, dc);
  // Padding, the title, a gap, the text, a wider gap of GAP + 6, then the buttons; the top is
  // clamped to 0, so a card taller than the client runs off the bottom.
  const int height = px(PADDING) * 2 + title.bottom + px(GAP) + text.bottom + px(GAP + 6) + px(BUTTON_HEIGHT);
  const int top = std::max(0, static_cast<int>(client.cy) - px(MARGIN) - height);
  // The card's own style bit is used instead of IsWindowVisible, so "first shown" means first
  // placed, even while the parent is hidden.
  const bool was_shown = (GetWindowLongW(hwnd_, GWL_STYLE) & WS_VISIBLE) != 0;
  SetWindowPos(hwnd_, HWND_TOP, px(MARGIN), top, width, height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  // The keyboard comes to it, on the answer that gives nothing away.
  if (!was_shown) SetFocus(decline_);
  const int button_width = (inner - px(BUTTON_GAP)) / 2;
  const int button_top = height - px(PADDING) - px(BUTTON_HEIGHT);
  MoveWindow(accept_, px(PADDING), button_top, button_width, px(BUTTON_HEIGHT), TRUE);
  MoveWindow(decline_, px(PADDING) + button_width + px(BUTTON_GAP), button_top, button_width, px(BUTTON_HEIGHT), TRUE);
  InvalidateRect(hwnd_, nullptr, TRUE);
}

LRESULT CALLBACK QuestionCard::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<QuestionCard*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr) return self->handle(message, wparam, lparam);
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT QuestionCard::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (LRESULT result = 0; card_window_message(hwnd_, message, wparam, lparam, result)) return result;
  switch (message) {
    case WM_PAINT:
      paint();
      return 0;
    case WM_DRAWITEM:
      draw_button(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return TRUE;
    case WM_COMMAND:
      // Escape (IDCANCEL from the dialog keys) declines.
      if (lparam == 0 && LOWORD(wparam) == IDCANCEL) {
        // std::exchange empties answer_ before the call, so a second press or an Escape after it
        // finds nothing to run.
        if (auto answer = std::exchange(answer_, nullptr)) answer(false);
        return 0;
      }
      if (HIWORD(wparam) == BN_CLICKED) {
        // Any click that is not Accept counts as declining.
        const bool accepted = LOWORD(wparam) == ACCEPT_ID;
        // Once: the card's owner may drop it from the answer.
        if (auto answer = std::exchange(answer_, nullptr)) answer(accepted);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void QuestionCard::paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  RECT r;
  GetClientRect(hwnd_, &r);
  const CardColours c = card_colours();
  paint_panel(dc, r, px(18), c.panel, c.line, c.behind);
  RECT title{r.left + px(PADDING), r.top + px(PADDING), r.right - px(PADDING), r.bottom};
  // The flagged call sets title.bottom, as it does in place(), so the text below starts under the
  // title; the second call draws it.
  paint_text(dc, title, title_, title_font_, c.text, true, true);
  paint_text(dc, title, title_, title_font_, c.text, true);
  RECT text{title.left, title.bottom + px(GAP), r.right - px(PADDING), r.bottom};
  paint_text(dc, text, text_, text_font_, c.muted, true);
  EndPaint(hwnd_, &ps);
}

void QuestionCard::draw_button(const DRAWITEMSTRUCT& item) {
  // The flag is true only for Accept, so the two buttons are drawn apart by which handle sent the
  // item.
  paint_card_button(item, item.hwndItem == accept_, button_font_, px(12), px(3));
}

}  // namespace kesa::shell::win32
