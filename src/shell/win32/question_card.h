// A question the app asks on the user's behalf (may the site send notifications?): a child
// window of the shell's own above both views, never drawn by a page, which can cover or
// restyle whatever it draws itself. Only a press on one of its two buttons answers.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "shell/shell.h"

namespace kesa::shell::win32 {

// Found by this class among the window's children.
inline constexpr wchar_t QUESTION_CLASS[] = L"KesaQuestion";

class QuestionCard {
 public:
  // Main thread. `answer` runs once, from a press.
  QuestionCard(HWND parent, Question question, std::function<void(bool accepted)> answer);
  ~QuestionCard();
  QuestionCard(const QuestionCard&) = delete;
  QuestionCard& operator=(const QuestionCard&) = delete;

  // At the lower left of the parent's client area, above its other children.
  void place(SIZE client, UINT dpi);
  HWND hwnd() const { return hwnd_; }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void paint();
  void draw_button(const DRAWITEMSTRUCT& item);
  int px(int logical) const { return MulDiv(logical, static_cast<int>(dpi_), 96); }

  HWND hwnd_ = nullptr;
  HWND focus_before_ = nullptr;  // given back when the card goes with the focus in it
  HWND accept_ = nullptr, decline_ = nullptr;
  std::wstring title_, text_;
  std::function<void(bool)> answer_;
  UINT dpi_ = 96;
  HFONT title_font_ = nullptr, text_font_ = nullptr, button_font_ = nullptr;
};

}  // namespace kesa::shell::win32
