// The window's own questions and notices, drawn above its views.
#include "shell/win32/window.h"

#include <utility>

namespace kesa::shell::win32 {

Result<void> WindowImpl::ask(Question question, std::function<void(bool)> answer) {
  // The body runs through main_->call and its Result becomes the method's own; a closed window
  // fails at once without making a card.
  return main_->call<void>([&]() -> Result<void> {
    if (!alive()) return fail("the window is closed");
    // Each question takes a new serial, so an answered card is cleared only while it is still the
    // newest: question 3's answer arriving after question 4 was asked leaves card 4 in place.
    const auto serial = ++questions_;
    auto done = [this, serial, answer = std::move(answer)](bool accepted) {
      // The card goes after its press has been handled, not from inside it; a newer question
      // asked meanwhile stays.
      main_->post([this, serial] {
        if (alive() && questions_ == serial) question_.reset();
      });
      answer(accepted);
    };
    // Assigning a new card destroys any earlier one.
    question_ = std::make_unique<QuestionCard>(hwnd_, std::move(question), std::move(done));
    if (question_->hwnd() == nullptr) {
      question_.reset();
      return fail("couldn't make the question's window");
    }
    place_cards();
    return ok();
  });
}

Result<void> WindowImpl::show_notice(std::string text, std::chrono::milliseconds time) {
  return main_->call<void>([&]() -> Result<void> {
    if (!alive()) return fail("the window is closed");
    // One notice window is made once and reused; a failed one is dropped, so the next call tries
    // again.
    if (!notice_) notice_ = std::make_unique<Notice>(hwnd_);
    if (notice_->hwnd() == nullptr) {
      notice_.reset();
      return fail("couldn't make the notice's window");
    }
    RECT client;
    GetClientRect(hwnd_, &client);
    notice_->show(text, time, {client.right, client.bottom}, dpi_);
    return ok();
  });
}

void WindowImpl::place_cards() {
  RECT client;
  GetClientRect(hwnd_, &client);
  if (question_) question_->place({client.right, client.bottom}, dpi_);
  // A hidden notice is not moved here; show_notice gives it the client size when it is shown
  // again.
  if (notice_ && (GetWindowLongW(notice_->hwnd(), GWL_STYLE) & WS_VISIBLE) != 0) notice_->place({client.right, client.bottom}, dpi_);
}

}  // namespace kesa::shell::win32
