// The user's last action on a view, as browsers keep it to let a page open a window a moment
// after a click (transient activation): it lasts a few seconds and one window uses it up.
#pragma once

#include <chrono>
#include <optional>

namespace kesa::shell::gtk {

class Activation {
 public:
  // How long an action lets the page open a window; browsers keep it about this long.
  static constexpr std::chrono::seconds LASTS{5};

  void activate(std::chrono::steady_clock::time_point at) { last_ = at; }
  void clear() { last_.reset(); }
  // True when an action came within LASTS before `now`; it is used up either way.
  bool consume(std::chrono::steady_clock::time_point now) {
    const bool active = last_ && now >= *last_ && now - *last_ <= LASTS;
    last_.reset();
    return active;
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace kesa::shell::gtk
