// The window itself, hidden, on the virtual display: what it does with the messages Wine never
// sends of its own accord.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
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

}  // namespace
}  // namespace kesa::shell::win32
