// The window's own questions and notices, drawn above its views.
#include "shell/gtk/window.h"

#include <utility>

namespace kesa::shell::gtk {

Result<void> WindowImpl::ask(Question question, std::function<void(bool)> answer) {
  return main_->call<void>([&]() -> Result<void> {
    if (!alive_) return fail("the window is closed");
    const auto serial = ++questions_;
    auto done = [this, serial, answer = std::move(answer)](bool accepted) {
      // The card goes after its press has been handled, not from inside it; a newer question
      // asked meanwhile stays.
      main_->post([this, serial] {
        if (alive_ && questions_ == serial) question_.reset();
      });
      answer(accepted);
    };
    question_ = std::make_unique<QuestionCard>(plane_, std::move(question), std::move(done));
    place_cards();
    return ok();
  });
}

Result<void> WindowImpl::show_notice(std::string text, std::chrono::milliseconds time) {
  return main_->call<void>([&]() -> Result<void> {
    if (!alive_) return fail("the window is closed");
    if (!notice_) notice_ = std::make_unique<Notice>(plane_);
    notice_->show(text, time);
    return ok();
  });
}

void WindowImpl::place_cards() {
  const int width = gtk_widget_get_allocated_width(plane_), height = gtk_widget_get_allocated_height(plane_);
  if (question_) question_->place(width, height);
  if (notice_) notice_->place(width);
}

void WindowImpl::drop_cards() {
  question_.reset();
  notice_.reset();
}

}  // namespace kesa::shell::gtk
