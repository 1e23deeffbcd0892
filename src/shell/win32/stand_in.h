// The window's own title strip, drawn natively: the window's buttons, and when a view could not
// be made, a line that says so and a Reload. It stands in for the title bar's page when that is
// given up or cannot start, so the window without a caption can still be moved, closed and
// given another try, by mouse, keyboard and screen reader alike.
#pragma once

#include <windows.h>

#include <functional>
#include <string_view>

#include "shell/shell.h"

namespace kesa::shell::win32 {

inline constexpr wchar_t STAND_IN_CLASS[] = L"KesaStandIn";
// What the strip says when a view could not be made.
inline constexpr wchar_t COULD_NOT_START[] = L"Kesa couldn't start this page.";

class StandIn {
 public:
  // Main thread. `command` runs "reload" or a window command ("minimize", "toggle_maximize",
  // "close").
  StandIn(HWND parent, Rgba background, std::function<void(std::string_view)> command);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Above the views, `height` physical pixels deep; `failed` adds the line and the Reload, which
  // takes the keyboard.
  void show(bool failed);
  void hide();
  bool shown() const { return shown_; }
  bool failed() const { return failed_; }
  // The parent's client width and the strip's depth, in physical pixels.
  void place(int width, int height, double scale);
  // Above every view, whose child windows the runtime may make after the strip.
  void raise();
  // The keyboard to its Reload, when it has one.
  void focus();

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void lay_out();
  void paint();

  HWND parent_;
  HWND strip_ = nullptr;
  HWND reload_ = nullptr;
  HWND buttons_[3] = {};  // minimise, maximise, close
  HFONT font_ = nullptr;
  Rgba background_;
  std::function<void(std::string_view)> command_;
  bool shown_ = false;
  bool failed_ = false;
  int width_ = 0, height_ = 0;
  double scale_ = 1;
};

// For the message loop: Tab, Shift+Tab, Enter and Space between the strip's buttons, as in a
// dialog. True when the message was the strip's.
bool stand_in_message(MSG& msg);

}  // namespace kesa::shell::win32
