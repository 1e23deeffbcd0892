/*
 * Holds the real steady clock as one static instance, and the test clock, whose time moves only
 * through advance or, in auto mode, through sleeps. A single mutex guards the test clock's time
 * and its sleeper count. A single condition variable wakes both the sleepers waiting for time and
 * the tests waiting for sleepers.
 */
#include "base/clock.h"

#include <thread>

namespace kesa {
namespace {

class RealClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(Duration d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Clock& real_clock() {
  static RealClock clock;
  return clock;
}

// Starting one hour past the zero time point lets now() minus up to an hour stay at or after it.
TestClock::TestClock(Mode mode) : mode_(mode), now_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)) {}

Clock::TimePoint TestClock::now() {
  std::lock_guard lock(mu_);
  return now_;
}

void TestClock::sleep_for(Duration d) {
  std::unique_lock lock(mu_);
  if (mode_ == Mode::Auto) {
    // In auto mode a zero or negative sleep leaves the time unchanged.
    if (d > Duration::zero()) now_ += d;
    return;
  }
  const TimePoint wake = now_ + d;
  // The count rises and is announced before the wait, so wait_for_sleepers sees this thread. For
  // example, a 5 s sleep begun at 1 h returns once advance has moved the time to 1 h 5 s or later.
  ++sleepers_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return now_ >= wake; });
  --sleepers_;
  cv_.notify_all();
}

void TestClock::advance(Duration d) {
  std::lock_guard lock(mu_);
  now_ += d;
  cv_.notify_all();
}

bool TestClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds bound) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, bound, [&] { return sleepers_ >= n; });
}

std::size_t TestClock::sleepers() {
  std::lock_guard lock(mu_);
  return sleepers_;
}

}  // namespace kesa
