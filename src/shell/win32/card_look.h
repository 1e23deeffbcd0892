// The look of the cards the window draws itself (the questions asked on the user's behalf, the
// notices, the card of a page that stopped answering): the app's own cards' colours, or the
// system's under high contrast, and the desktop's message font at the window's DPI.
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

// The colours a card is drawn in now: the app's own, or under high contrast the system's.
struct CardColours {
  COLORREF panel, line, text, muted, behind;
  COLORREF button, button_text, button_line;                 // a plain button
  COLORREF main_button, main_button_text, main_button_line;  // the card's main button
};
CardColours card_colours();
// Whether the desktop asks for high contrast (SPI_GETHIGHCONTRAST). Test builds may say so
// through KESA_TEST_HIGH_CONTRAST=1, as Wine cannot switch it on.
bool high_contrast();

// One of a card's owner-drawn buttons: `main` in the main button's colours; the focus ring
// `ring` pixels inside it.
void paint_card_button(const DRAWITEMSTRUCT& item, bool main, HFONT font, int radius, int ring);

// Tells screen readers that the card is an alert with this description, as far as Win32's
// annotations go (oleacc's property services); nothing where they are missing.
void mark_alert(HWND card, const wchar_t* description);

// For the message loop: Tab, Shift+Tab, Enter and Escape among a card's buttons, as in a dialog
// (Escape reaches the card as WM_COMMAND IDCANCEL). True when the message was a card's.
bool card_message(MSG& msg);

// In a card's window procedure, what every card does alike: it paints all of itself (no
// background erase), repaints when colours or settings change, and Enter presses the focused
// button. True with `result` when the message needs nothing more.
bool card_window_message(HWND card, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);

}  // namespace kesa::shell::win32
