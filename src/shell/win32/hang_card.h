// The card that asks about a page that has stopped answering: a child window of the shell's
// own above the views, never drawn by the stuck page, so it shows and its buttons work
// whatever the page does.
#pragma once

#include <windows.h>

#include <functional>

namespace kesa::shell::win32 {

// Found by this class among the window's children.
inline constexpr wchar_t HANG_CARD_CLASS[] = L"KesaHangCard";
inline constexpr wchar_t NOT_RESPONDING[] = L"This page isn't responding";

class HangCard {
 public:
  // Main thread. The card is made when first shown and lives until this goes.
  HangCard(HWND parent, std::function<void()> wait, std::function<void()> reload);
  ~HangCard();
  HangCard(const HangCard&) = delete;
  HangCard& operator=(const HangCard&) = delete;

  // In the middle of `over` (the view's rectangle in the parent's client area), above the
  // parent's other children; the keyboard goes to it, as no live page is there to keep it.
  void show(const RECT& over, UINT dpi);
  // Goes; the keyboard back to where it was if the card had it.
  void hide();
  bool shown() const { return hwnd_ != nullptr && IsWindowVisible(hwnd_); }
  HWND hwnd() const { return hwnd_; }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void make();
  void paint();
  void draw_button(const DRAWITEMSTRUCT& item);
  int px(int logical) const { return MulDiv(logical, static_cast<int>(dpi_), 96); }

  HWND parent_;
  HWND hwnd_ = nullptr;
  HWND wait_button_ = nullptr, reload_button_ = nullptr;
  HWND focus_before_ = nullptr;
  std::function<void()> wait_, reload_;
  UINT dpi_ = 96;
  HFONT title_font_ = nullptr, button_font_ = nullptr;
};

}  // namespace kesa::shell::win32
