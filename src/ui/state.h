// What the app shows over the site (cards, toast) and in the title bar, and the lock that
// guards each of the two.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kesa::ui {

struct UpdateCard {
  std::string version;
  std::string notes;
  bool busy = false;    // installing: the card's busy form, "Restarting…" on the pill
  bool manual = false;  // fetched from the site by hand; the app never sets it
  friend bool operator==(const UpdateCard&, const UpdateCard&) = default;
};

// The fields of Shared: what the site view's overlay draws.
struct Cards {
  std::optional<std::string> signin;  // "starting", "waiting", "offline" or "expired"
  std::optional<UpdateCard> update;
  std::optional<std::string> toast;
  friend bool operator==(const Cards&, const Cards&) = default;
};

// What the title bar draws.
struct BarState {
  bool max = false;
  bool inactive = false;
  std::optional<std::string> update;  // the version on the "Restart to update" pill
  bool busy = false;
  // The stamp of the cards the pill was last taken from: publishers race, and a snapshot older
  // than that one must not bring back a pill a newer one took away. Not drawn.
  std::uint64_t cards_stamp = 0;
  friend bool operator==(const BarState& a, const BarState& b) {
    return a.max == b.max && a.inactive == b.inactive && a.update == b.update && a.busy == b.busy;
  }
};

// A copy of a guarded value with the number of the change that made it. A push carries the
// stamp, so a view never draws an older copy after a newer one, whatever thread sent it.
template <typename T>
struct Stamped {
  T value;
  std::uint64_t stamp = 0;
};

// A value behind a lock of its own. Never hold two at once, nor one across a view call: the
// callbacks given to change() only edit the value.
template <typename T>
class Guarded {
 public:
  Stamped<T> get() const {
    std::lock_guard lock(mu_);
    return {value_, stamp_};
  }

  // Edits the value under the lock; the copy after the edit.
  template <typename F>
  Stamped<T> change(F&& edit) {
    std::lock_guard lock(mu_);
    std::forward<F>(edit)(value_);
    return {value_, ++stamp_};
  }

  // As change(), but answers only when the edit made a difference.
  template <typename F>
  std::optional<Stamped<T>> change_if_different(F&& edit) {
    std::lock_guard lock(mu_);
    const T before = value_;
    std::forward<F>(edit)(value_);
    if (value_ == before) return std::nullopt;
    return Stamped<T>{value_, ++stamp_};
  }

 private:
  mutable std::mutex mu_;
  T value_{};
  std::uint64_t stamp_ = 0;
};

using Shared = Guarded<Cards>;

// The stamp of the newest copy sent to each view. Main thread only.
struct Drawn {
  std::uint64_t site = 0;
  std::uint64_t bar = 0;
};

}  // namespace kesa::ui
