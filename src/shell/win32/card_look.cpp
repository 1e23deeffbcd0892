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
    font.lfHeight = -12;
    lstrcpynW(font.lfFaceName, L"Segoe UI", LF_FACESIZE);
  }
  // The metrics are at the system's DPI; the window may be on a monitor of another.
  const UINT system = GetDpiForSystem();
  font.lfHeight = static_cast<LONG>(std::lround(font.lfHeight * grow * dpi / (system != 0 ? system : 96)));
  font.lfWeight = weight;
  font.lfQuality = CLEARTYPE_QUALITY;
  return CreateFontIndirectW(&font);
}

void paint_panel(HDC dc, const RECT& r, int radius, COLORREF fill, COLORREF line, COLORREF behind) {
  HBRUSH corners = CreateSolidBrush(behind);
  FillRect(dc, &r, corners);
  DeleteObject(corners);
  HBRUSH brush = CreateSolidBrush(fill);
  HPEN pen = CreatePen(PS_SOLID, 1, line);
  HGDIOBJ old_brush = SelectObject(dc, brush);
  HGDIOBJ old_pen = SelectObject(dc, pen);
  RoundRect(dc, r.left, r.top, r.right, r.bottom, radius, radius);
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
  if (measure) format |= DT_CALCRECT;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
  SelectObject(dc, old);
}

}  // namespace kesa::shell::win32
