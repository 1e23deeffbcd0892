// The clock seam: every sleep and deadline of the app goes through a Clock, so tests run
// minutes of waiting in milliseconds on a TestClock without real sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kesa {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  virtual void sleep_for(Duration d) = 0;

  TimePoint deadline(Duration d) { return now() + d; }
  bool passed(TimePoint t) { return now() >= t; }
};

// The monotonic clock of the system; stateless.
Clock& real_clock();

// Virtual time. A sleeper blocks until the test advances the time past its wake-up point;
// in auto mode each sleep moves time forward by itself and returns at once.
class TestClock final : public Clock {
 public:
  enum class Mode { Manual, Auto };
  explicit TestClock(Mode mode = Mode::Manual);

  TimePoint now() override;
  void sleep_for(Duration d) override;

  void advance(Duration d);
  // Waits (in real time, bounded) until at least n threads sleep on this clock.
  bool wait_for_sleepers(std::size_t n,
                         std::chrono::milliseconds bound = std::chrono::seconds(10));
  std::size_t sleepers();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Mode mode_;
  TimePoint now_;
  std::size_t sleepers_ = 0;
};

}  // namespace kesa
