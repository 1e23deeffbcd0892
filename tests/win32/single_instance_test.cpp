// The Windows single-instance facility, with first copies and impostors played by threads of
// the test: each has a message loop, as the app's main thread does.
#include "shell/win32/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace kesa::shell::win32 {
namespace {

using namespace std::chrono_literals;

// A unique app id per case: the names live in the session for as long as a handle does.
std::string fresh_app_id() {
  static std::atomic<int> n{0};
  return "test.kesa." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(n++) + ".desktop";
}

// A thread that runs `setup` and then a message loop until the copy ends.
class LoopThread {
 public:
  explicit LoopThread(std::function<void()> setup) {
    std::promise<DWORD> id;
    auto ready = id.get_future();
    thread_ = std::thread([setup = std::move(setup), &id] {
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here
      setup();
      id.set_value(GetCurrentThreadId());
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    });
    thread_id_ = ready.get();
  }
  ~LoopThread() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }

 private:
  std::thread thread_;
  DWORD thread_id_ = 0;
};

const HandOver LINK{.args = {"C:\\Kesa\\Kesa.exe", "kesa://open/games/orbit"}, .cwd = "C:\\Users\\Ünal Öz\\Desktop"};

TEST(SingleInstanceWin, ALaterCopyHandsOverToTheFirstAndLetsItTakeTheForeground) {
  const std::string app_id = fresh_app_id();
  std::promise<HandOver> received;
  std::unique_ptr<InstanceReceiver> first;
  LoopThread first_copy([&] {
    auto claim = claim_instance(app_id, {.args = {"Kesa.exe"}, .cwd = "C:\\"});
    ASSERT_TRUE(claim.has_value()) << claim.error();
    first = std::move(claim->receiver);
    ASSERT_NE(first, nullptr);
    first->start([&](HandOver message) { received.set_value(std::move(message)); });
  });

  DWORD allowed = 0;
  auto later = claim_instance(app_id, LINK, {.wait = 10s, .allow_foreground = [&](DWORD pid) { allowed = pid; }});
  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_EQ(later->receiver, nullptr);
  EXPECT_EQ(allowed, GetCurrentProcessId());
  auto got = received.get_future();
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
  const HandOver message = got.get();
  EXPECT_EQ(message.args, LINK.args);
  EXPECT_EQ(message.cwd, LINK.cwd);
}

TEST(SingleInstanceWin, AHandOverBeforeTheAppIsReadyWaitsForIt) {
  const std::string app_id = fresh_app_id();
  std::unique_ptr<InstanceReceiver> first;
  LoopThread first_copy([&] {
    auto claim = claim_instance(app_id, {});
    ASSERT_TRUE(claim.has_value()) << claim.error();
    first = std::move(claim->receiver);
  });
  ASSERT_TRUE(claim_instance(app_id, LINK).has_value());
  std::vector<HandOver> delivered;
  first->start([&](HandOver message) { delivered.push_back(std::move(message)); });
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].args, LINK.args);
}

TEST(SingleInstanceWin, ACopyThatEndedWithoutLettingGoIsTakenOver) {
  const std::string app_id = fresh_app_id();
  // The mutex is taken and its thread ends without releasing it: abandoned, as by a crash.
  std::thread([&] { CreateMutexW(nullptr, TRUE, instance_mutex_name(app_id).c_str()); }).join();
  auto claim = claim_instance(app_id, LINK, {.wait = 2s});
  ASSERT_TRUE(claim.has_value()) << claim.error();
  EXPECT_NE(claim->receiver, nullptr);
  EXPECT_FALSE(claim->note.has_value());
}

// Another program holds the name and a window of the receiver's class that answers like any
// window: it must never see the arguments.
std::atomic<int> impostor_payloads{0};
LRESULT CALLBACK impostor_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    if (reinterpret_cast<const COPYDATASTRUCT*>(lparam)->cbData > 0) ++impostor_payloads;
    return 1;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

TEST(SingleInstanceWin, AnImpostorAtTheReceiversNameIsNeverHandedTheLink) {
  const std::string app_id = fresh_app_id();
  const std::wstring class_name = receiver_class_name(app_id);
  LoopThread impostor([&] {
    CreateMutexW(nullptr, TRUE, instance_mutex_name(app_id).c_str());
    WNDCLASSEXW kind{};
    kind.cbSize = sizeof kind;
    kind.lpfnWndProc = &impostor_proc;
    // Another module's class of the same name, as another program's would be.
    kind.hInstance = GetModuleHandleW(L"kernel32.dll");
    kind.lpszClassName = class_name.c_str();
    ASSERT_NE(RegisterClassExW(&kind), 0);
    ASSERT_NE(CreateWindowExW(0, class_name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, kind.hInstance,
                              nullptr),
              nullptr);
  });
  bool allowed = false;
  auto claim = claim_instance(app_id, LINK, {.wait = 5s, .allow_foreground = [&](DWORD) { allowed = true; }});
  ASSERT_TRUE(claim.has_value()) << claim.error();
  EXPECT_NE(claim->receiver, nullptr);  // starts alone
  ASSERT_TRUE(claim->note.has_value());
  EXPECT_NE(claim->note->find("not Kesa"), std::string::npos) << *claim->note;
  EXPECT_EQ(impostor_payloads.load(), 0);
  EXPECT_FALSE(allowed);
}

// Another program holds the mutex, with no receiver at all or with a window of the receiver's
// class that never answers: Kesa still starts, as the only copy, and says why.
TEST(SingleInstanceWin, AMutexHeldWithoutAnAnsweringReceiverDoesNotKeepKesaOut) {
  const struct {
    const char* name;
    bool window;
  } cases[] = {{"no receiver", false}, {"a receiver that never answers", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string app_id = fresh_app_id();
    const std::wstring class_name = receiver_class_name(app_id);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::promise<void> held;
    std::thread squatter([&] {
      HANDLE mutex = CreateMutexW(nullptr, TRUE, instance_mutex_name(app_id).c_str());
      if (c.window) {
        WNDCLASSEXW kind{};
        kind.cbSize = sizeof kind;
        kind.lpfnWndProc = &DefWindowProcW;
        kind.hInstance = GetModuleHandleW(L"kernel32.dll");
        kind.lpszClassName = class_name.c_str();
        RegisterClassExW(&kind);
        CreateWindowExW(0, class_name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, kind.hInstance, nullptr);
      }
      held.set_value();
      // Never reads its messages.
      WaitForSingleObject(release, INFINITE);
      ReleaseMutex(mutex);
      CloseHandle(mutex);
    });
    held.get_future().wait();
    auto claim = claim_instance(app_id, LINK, {.wait = 1s, .allow_foreground = [](DWORD) {}});
    SetEvent(release);
    squatter.join();
    CloseHandle(release);
    ASSERT_TRUE(claim.has_value()) << claim.error();
    EXPECT_NE(claim->receiver, nullptr);
    ASSERT_TRUE(claim->note.has_value());
    EXPECT_TRUE(claim->note->ends_with(": starting alone")) << *claim->note;
  }
}

TEST(SingleInstanceWin, OnlyAWellFormedHandOverIsRead) {
  const HandOver round = *decode_hand_over(encode_hand_over(LINK));
  EXPECT_EQ(round.args, LINK.args);
  EXPECT_EQ(round.cwd, LINK.cwd);
  for (const char* text : {"", "[]", "{\"args\":[\"a\"]}", "{\"args\":\"a\",\"cwd\":\"c\"}",
                           "{\"args\":[1],\"cwd\":\"c\"}", "{\"args\":[\"a\"],\"cwd\":7}", "{\"args\":[\"a\"],\"cwd\""}) {
    EXPECT_FALSE(decode_hand_over(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace kesa::shell::win32
