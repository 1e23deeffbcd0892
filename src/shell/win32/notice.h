// A short notice at the top of the window (how to leave full screen): a child window of the
// shell's own above both views. In full screen a page could otherwise hide it and draw a
// desktop of its own.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>

namespace kesa::shell::win32 {

// Found by this class among the window's children.
inline constexpr wchar_t NOTICE_CLASS[] = L"KesaNotice";

class Notice {
 public:
  // Main thread.
  explicit Notice(HWND parent);
  ~Notice();
  Notice(const Notice&) = delete;
  Notice& operator=(const Notice&) = delete;

  // Shows the text for `time`, replacing what is shown at once.
  void show(const std::string& text, std::chrono::milliseconds time, SIZE client, UINT dpi);
  // Centred at the top of the parent's client area, above its other children.
  void place(SIZE client, UINT dpi);
  HWND hwnd() const { return hwnd_; }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void paint();
  int px(int logical) const { return MulDiv(logical, static_cast<int>(dpi_), 96); }

  HWND hwnd_ = nullptr;
  std::wstring text_;
  UINT dpi_ = 96;
  HFONT font_ = nullptr;
};

}  // namespace kesa::shell::win32
