// The window itself, hidden, on the virtual display: what it does with the messages Wine never
// sends of its own accord.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "shell/win32/borders.h"
#include "shell/win32/engine.h"
#include "shell/win32/window.h"

namespace kesa::shell::win32 {
namespace {

class WindowDpi : public testing::Test {
 protected:
  void SetUp() override {
    setup_.main = main_;
    auto started = start_stand_ins(setup_);
    ASSERT_TRUE(started) << started.error();
    engine_ = std::move(*started);
    // Small enough to stay on the virtual screen (1600 x 1000) at twice the scale.
    WindowAttributes attributes{.label = "main", .title = "Kesa", .inner_size = {800, 560},
                                .min_inner_size = {640, 400}, .background = {0x0B, 0x0C, 0x0F, 0xFF}};
    window_ = std::make_unique<WindowImpl>(main_, *engine_, attributes, std::nullopt, nullptr);
    ASSERT_TRUE(window_->alive());
    (void)window_->on_event([this](const WindowEvent& e) { events_.push_back(e.kind); });
  }

  RECT window_rect() const {
    RECT r;
    GetWindowRect(window_->hwnd(), &r);
    return r;
  }

  void dpi_changed(UINT dpi, RECT suggested) {
    SendMessageW(window_->hwnd(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
  }

  std::shared_ptr<MainThread> main_ = std::make_shared<MainThread>();
  EngineSetup setup_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<WindowImpl> window_;
  std::vector<WindowEvent::Kind> events_;
};

TEST_F(WindowDpi, TheWindowTakesTheSuggestedPlaceAndItsEdgesAndTheCoreFollowTheNewScale) {
  const RECT suggested{10, 20, 10 + 1200, 20 + 840};
  dpi_changed(144, suggested);

  EXPECT_EQ(window_->scale_factor().value_or(0), 1.5);
  const RECT now = window_rect();
  EXPECT_TRUE(EqualRect(&now, &suggested)) << now.left << "," << now.top << " " << now.right << "," << now.bottom;
  EXPECT_EQ(window_->inner_size().value_or(Size{}), (Size{1200, 840}));
  EXPECT_NE(std::ranges::find(events_, WindowEvent::Kind::ScaleFactorChanged), events_.end());

  // The resize edges are found by their class, six pixels deep at 150%, and the window's own
  // hit test agrees with them.
  HWND edge = FindWindowExW(window_->hwnd(), nullptr, RESIZE_BORDER_CLASS, nullptr);
  ASSERT_NE(edge, nullptr);
  RECT e;
  GetClientRect(edge, &e);
  EXPECT_EQ(std::min(e.right, e.bottom), 6);
  const auto hit = [&](int x, int y) {
    return SendMessageW(window_->hwnd(), WM_NCHITTEST, 0, MAKELPARAM(now.left + x, now.top + y));
  };
  EXPECT_EQ(hit(5, 600), HTLEFT);
  EXPECT_EQ(hit(6, 600), HTCLIENT);
  EXPECT_EQ(hit(1199, 839), HTBOTTOMRIGHT);
}

TEST_F(WindowDpi, ASuggestionBelowTheMinimumAtTheNewScaleGrowsToIt) {
  dpi_changed(192, {0, 0, 1000, 700});
  const RECT now = window_rect();
  EXPECT_EQ(now.right - now.left, 1280);
  EXPECT_EQ(now.bottom - now.top, 800);
  // And the system's own sizing keeps to that minimum from now on.
  MINMAXINFO limits{};
  SendMessageW(window_->hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  EXPECT_EQ(limits.ptMinTrackSize.x, 1280);
  EXPECT_EQ(limits.ptMinTrackSize.y, 800);
}

// What the title bar's channel reaches the window by: its handle, then a command by name.
TEST_F(WindowDpi, TheTitleBarsChannelFindsOnlyThisAdaptersWindowAndItsCommands) {
  EXPECT_EQ(window_of(window_->hwnd()), window_.get());
  EXPECT_EQ(window_of(FindWindowExW(window_->hwnd(), nullptr, RESIZE_BORDER_CLASS, nullptr)), nullptr);
  EXPECT_EQ(window_of(GetDesktopWindow()), nullptr);
  auto maximized = window_->run_command("is_maximized");
  ASSERT_TRUE(maximized);
  EXPECT_EQ(*maximized, std::optional<bool>(false));
  EXPECT_FALSE(window_->run_command("navigate"));
}

// Pumps this thread's messages until `done` or the bound passes; true when done.
bool pump_until(const std::function<bool()>& done, DWORD bound_ms = 10000) {
  const ULONGLONG end = GetTickCount64() + bound_ms;
  while (!done()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(end - now, 50)), QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  return true;
}

// Shown by its own style: the test's window itself stays hidden.
bool shown(HWND hwnd) { return (GetWindowLongW(hwnd, GWL_STYLE) & WS_VISIBLE) != 0; }

// The questions and notices are the window's own children, above both views: no page can draw
// over them, and only a press on the question's buttons answers it.
TEST_F(WindowDpi, TheQuestionAndTheNoticeAreChildWindowsAboveTheViews) {
  for (const char* label : {"site", "bar"}) {
    ASSERT_TRUE(window_->add_view({.label = label, .local_page = "index.html"}, {0, 0, 800, 560}));
  }
  std::vector<bool> answers;
  ASSERT_TRUE(window_->ask({.title = "Allow notifications?", .text = "a & b would like to", .accept = "Allow",
                            .decline = "Don't allow"},
                           [&](bool accepted) { answers.push_back(accepted); }));
  HWND card = FindWindowExW(window_->hwnd(), nullptr, QUESTION_CLASS, nullptr);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(GetWindow(window_->hwnd(), GW_CHILD), card) << "not above the views";
  EXPECT_TRUE(shown(card));
  wchar_t name[64] = {};
  GetWindowTextW(card, name, 64);
  EXPECT_STREQ(name, L"Allow notifications?");
  RECT r;
  GetWindowRect(card, &r);
  MapWindowPoints(nullptr, window_->hwnd(), reinterpret_cast<POINT*>(&r), 2);
  RECT client;
  GetClientRect(window_->hwnd(), &client);
  EXPECT_EQ(r.left, 16);
  EXPECT_EQ(r.bottom, client.bottom - 16);
  HWND allow = FindWindowExW(card, nullptr, L"BUTTON", L"Allow");
  HWND block = FindWindowExW(card, nullptr, L"BUTTON", L"Don't allow");
  ASSERT_NE(allow, nullptr);
  ASSERT_NE(block, nullptr);

  // A view added later (made again after a crash) stays below it.
  ASSERT_TRUE(window_->add_view({.label = "later", .local_page = "index.html"}, {0, 0, 800, 560}));
  EXPECT_EQ(GetWindow(window_->hwnd(), GW_CHILD), card);

  SendMessageW(block, BM_CLICK, 0, 0);
  SendMessageW(allow, BM_CLICK, 0, 0);  // the second press finds the question answered
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_TRUE(pump_until([&] { return !IsWindow(card); })) << "the question stayed";

  ASSERT_TRUE(window_->show_notice("Press F11 to leave full screen.", std::chrono::milliseconds(200)));
  HWND notice = FindWindowExW(window_->hwnd(), nullptr, NOTICE_CLASS, nullptr);
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(shown(notice));
  EXPECT_EQ(GetWindow(window_->hwnd(), GW_CHILD), notice);
  GetWindowRect(notice, &r);
  MapWindowPoints(nullptr, window_->hwnd(), reinterpret_cast<POINT*>(&r), 2);
  EXPECT_EQ(r.top, 16);
  EXPECT_NEAR((r.left + r.right) / 2, client.right / 2, 1);
  EXPECT_TRUE(pump_until([&] { return !shown(notice); })) << "the notice outstayed its time";
}

}  // namespace
}  // namespace kesa::shell::win32
