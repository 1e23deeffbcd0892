/*
 * Checks that Timers tasks run while pump_until turns this thread's message loop, in order of due
 * time rather than of registration, and that a WM_QUIT met during a wait ends pump_until early and
 * stays queued with its exit code.
 */
#include "shell/win32/timers.h"

#include <gtest/gtest.h>

#include <vector>

namespace kesa::shell::win32 {
namespace {

using namespace std::chrono_literals;

TEST(Timers, TasksRunOnTheLoopInTheOrderTheyFallDue) {
  Timers timers;
  std::vector<int> order;
  timers.after(40ms, [&] { order.push_back(2); });
  timers.after(1ms, [&] { order.push_back(1); });
  EXPECT_TRUE(pump_until([&] { return order.size() == 2; }, 10s));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Timers, AQuitMetWhileWaitingEndsTheWaitAndIsLeftForTheOuterLoop) {
  PostQuitMessage(3);
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(pump_until([] { return false; }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
}

}  // namespace
}  // namespace kesa::shell::win32
