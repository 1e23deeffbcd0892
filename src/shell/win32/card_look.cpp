/*
 * Provides the shared drawing pieces for the window's own cards. `card_font` scales the desktop
 * message font to a monitor's DPI. `paint_panel` and `paint_text` draw a rounded panel and its
 * text. `card_colours` reads the app's palette or the high-contrast system colours anew on each
 * call, and `paint_card_button` puts these together for an owner-drawn button.
 */
#include "shell/win32/card_look.h"

#include <cmath>

namespace kesa::shell::win32 {

HFONT card_font(UINT dpi, int weight, double grow) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  LOGFONTW font{};
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    font = metrics.lfMessageFont;
  } else {
    // The fallback when the metrics cannot be read. A negative lfHeight asks for that character
    // height, not the cell height.
    font.lfHeight = -12;
    lstrcpynW(font.lfFaceName, L"Segoe UI", LF_FACESIZE);
  }
  // The metrics are at the system's DPI; the window may be on a monitor of another.
  const UINT system = GetDpiForSystem();
  // The example values below are only for illustration. With the system at 96 DPI, a -12 font,
  // grow 1.5 and a monitor at 144 DPI, the result is -12 × 1.5 × 144 / 96 = -27. A system DPI of 0
  // is treated as 96.
  font.lfHeight = static_cast<LONG>(std::lround(font.lfHeight * grow * dpi / (system != 0 ? system : 96)));
  font.lfWeight = weight;
  font.lfQuality = CLEARTYPE_QUALITY;
  return CreateFontIndirectW(&font);
}

void paint_panel(HDC dc, const RECT& r, int radius, COLORREF fill, COLORREF line, COLORREF behind) {
  HBRUSH corners = CreateSolidBrush(behind);
  // The whole rectangle is filled with `behind` first, so the pixels outside the rounded outline
  // take the colour of what lies underneath.
  FillRect(dc, &r, corners);
  DeleteObject(corners);
  HBRUSH brush = CreateSolidBrush(fill);
  HPEN pen = CreatePen(PS_SOLID, 1, line);
  HGDIOBJ old_brush = SelectObject(dc, brush);
  HGDIOBJ old_pen = SelectObject(dc, pen);
  RoundRect(dc, r.left, r.top, r.right, r.bottom, radius, radius);
  // The old objects are selected back before the new ones are deleted, because GDI does not delete
  // an object still selected into a DC.
  SelectObject(dc, old_pen);
  SelectObject(dc, old_brush);
  DeleteObject(pen);
  DeleteObject(brush);
}

void paint_text(HDC dc, RECT& r, const std::wstring& text, HFONT font, COLORREF colour, bool wrap, bool measure) {
  HGDIOBJ old = SelectObject(dc, font);
  SetTextColor(dc, colour);
  SetBkMode(dc, TRANSPARENT);
  // Plain text: an ampersand is shown, never taken for a mnemonic.
  UINT format = DT_NOPREFIX | (wrap ? DT_WORDBREAK : DT_SINGLELINE | DT_END_ELLIPSIS | DT_VCENTER | DT_CENTER);
  // DT_CALCRECT makes DrawTextW only adjust `r` and draw nothing.
  if (measure) format |= DT_CALCRECT;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
  SelectObject(dc, old);
}

}  // namespace kesa::shell::win32

namespace kesa::shell::win32 {

bool high_contrast() {
#ifdef KESA_TEST_HOOKS
  wchar_t forced[4];
  // The hook applies only when the variable holds exactly one character, since the call returns
  // the length. Any other value falls through to the real setting.
  if (GetEnvironmentVariableW(L"KESA_TEST_HIGH_CONTRAST", forced, 4) == 1) return forced[0] == L'1';
#endif
  HIGHCONTRASTW contrast{};
  contrast.cbSize = sizeof contrast;
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
         (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

CardColours card_colours() {
  if (!high_contrast()) {
    return {.panel = CARD_PANEL, .line = CARD_LINE, .text = CARD_TEXT, .muted = CARD_MUTED, .behind = CARD_BEHIND,
            .button = CARD_PANEL, .button_text = CARD_TEXT, .button_line = CARD_OUTLINE,
            .main_button = CARD_LIME, .main_button_text = CARD_INK, .main_button_line = CARD_LIME};
  }
  // The user's own scheme, as every window of theirs draws it.
  const COLORREF window = GetSysColor(COLOR_WINDOW), text = GetSysColor(COLOR_WINDOWTEXT);
  // The colours are read each time, so a repaint after WM_SYSCOLORCHANGE picks up a changed
  // scheme.
  return {.panel = window, .line = text, .text = text, .muted = text, .behind = window,
          .button = GetSysColor(COLOR_BTNFACE), .button_text = GetSysColor(COLOR_BTNTEXT), .button_line = GetSysColor(COLOR_BTNTEXT),
          .main_button = GetSysColor(COLOR_HIGHLIGHT), .main_button_text = GetSysColor(COLOR_HIGHLIGHTTEXT),
          .main_button_line = GetSysColor(COLOR_HIGHLIGHTTEXT)};
}

void paint_card_button(const DRAWITEMSTRUCT& item, bool main, HFONT font, int radius, int ring) {
  const CardColours c = card_colours();
  RECT r = item.rcItem;
  // The button sits on a card, so its corners are painted in the panel colour.
  paint_panel(item.hDC, r, radius, main ? c.main_button : c.button, main ? c.main_button_line : c.button_line, c.panel);
  wchar_t label[64] = {};
  // Labels longer than 63 characters are cut short by the buffer.
  GetWindowTextW(item.hwndItem, label, 64);
  paint_text(item.hDC, r, label, font, main ? c.main_button_text : c.button_text, false);
  if ((item.itemState & ODS_FOCUS) != 0) {
    RECT inside = item.rcItem;
    InflateRect(&inside, -ring, -ring);
    DrawFocusRect(item.hDC, &inside);
  }
}

}  // namespace kesa::shell::win32
