#include "shell/win32/main_thread.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kesa::shell::win32 {
namespace {

// Pumps this thread's messages until `done` or the bound passes; true when done.
bool pump_until(const std::atomic<bool>& done, DWORD bound_ms = 10000) {
  const ULONGLONG end = GetTickCount64() + bound_ms;
  while (!done) {
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  return true;
}

TEST(MainThreadQueue, TasksFromOtherThreadsRunOnTheLoopThreadInOrder) {
  MainThread main;
  std::vector<int> order;
  std::atomic<bool> done = false;
  std::atomic<bool> waited = false;
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) main.post([&, i] { order.push_back(i); });
    // Runs after every task posted before it, and answers once it has run.
    waited = main.post_and_wait([&] { EXPECT_TRUE(main.is_current()); });
    done = true;
  });
  const bool finished = pump_until(done);
  worker.join();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(waited);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(MainThreadQueue, AfterStopNothingRunsAndWaitersAreLetGo) {
  MainThread main;
  bool ran = false;
  main.post([&] { ran = true; });
  main.stop();
  std::atomic<bool> answered = false;
  bool result = true;
  std::thread worker([&] {
    result = main.post_and_wait([&] { ran = true; });
    answered = true;
  });
  // The waiter is let go without the loop ever turning.
  worker.join();
  EXPECT_TRUE(answered);
  EXPECT_FALSE(result);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace kesa::shell::win32
