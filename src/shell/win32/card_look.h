// The look of the cards the window draws itself (the questions asked on the user's behalf, the
// notices): the app's own cards' colours, and the desktop's message font at the window's DPI.
#pragma once

#include <windows.h>

#include <string>

namespace kesa::shell::win32 {

inline constexpr COLORREF CARD_PANEL = RGB(0x13, 0x14, 0x18);
inline constexpr COLORREF CARD_LINE = RGB(0x24, 0x26, 0x2c);
inline constexpr COLORREF CARD_TEXT = RGB(0xff, 0xff, 0xff);
inline constexpr COLORREF CARD_MUTED = RGB(0xb9, 0xbc, 0xc4);
inline constexpr COLORREF CARD_LIME = RGB(0xc6, 0xf2, 0x3a);
inline constexpr COLORREF CARD_INK = RGB(0x10, 0x14, 0x0a);
inline constexpr COLORREF CARD_OUTLINE = RGB(0x9a, 0x9e, 0xa8);

// The desktop's message font at this DPI, `weight` as FW_*, `grow` times its size; the caller
// deletes it.
HFONT card_font(UINT dpi, int weight, double grow = 1.0);

// Fills the rectangle as a rounded panel with a thin line around it, its corners in `behind`
// (the colour of what lies under it).
void paint_panel(HDC dc, const RECT& r, int radius, COLORREF fill, COLORREF line, COLORREF behind);

// The window's background, under the cards' rounded corners.
inline constexpr COLORREF CARD_BEHIND = RGB(0x0b, 0x0c, 0x0f);

// The text in the rectangle, in the font and colour, wrapped or on one line with an ellipsis;
// with `measure`, only measures: `r` gets the height (or width) it needs.
void paint_text(HDC dc, RECT& r, const std::wstring& text, HFONT font, COLORREF colour, bool wrap, bool measure = false);

}  // namespace kesa::shell::win32
