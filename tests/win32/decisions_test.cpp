// The adapter's own decisions, each without a window on screen.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "shell/win32/borders.h"
#include "shell/win32/dpi.h"
#include "shell/win32/keys.h"
#include "shell/win32/placement.h"
#include "win/win.h"

namespace kesa::shell::win32 {
namespace {

// The flags of a key message as Windows packs them.
LPARAM key_flags(bool alt, bool was_down, bool released) {
  std::uint32_t bits = 1;  // repeat count
  // Windows keeps the repeat count in the low 16 bits; bit 29 is the context code, set while Alt
  // is held, bit 30 the previous key state, set on auto-repeat and on release, and bit 31 the
  // transition state, set only on release.
  if (alt) bits |= 1u << 29;
  if (was_down) bits |= 1u << 30;
  if (released) bits |= 1u << 31;
  return static_cast<LPARAM>(bits);
}

// Each message goes through key_message and then win::key_action: only a first press of F11 or
// Alt+Enter toggles, an auto-repeat of either is swallowed so a held key toggles once, and
// releases and all other keys pass.
TEST(AcceleratorKeys, KeyMessagesReachTheFullScreenDecisionAsTheEngineWouldReportThem) {
  using win::KeyAction;
  struct Case {
    const char* name;
    UINT message;
    WPARAM key;
    LPARAM flags;
    KeyAction action;
  };
  const Case cases[] = {
      {"F11", WM_KEYDOWN, VK_F11, key_flags(false, false, false), KeyAction::Toggle},
      {"F11 auto-repeat", WM_KEYDOWN, VK_F11, key_flags(false, true, false), KeyAction::Swallow},
      {"F11 released", WM_KEYUP, VK_F11, key_flags(false, true, true), KeyAction::Pass},
      {"Alt+Enter", WM_SYSKEYDOWN, VK_RETURN, key_flags(true, false, false), KeyAction::Toggle},
      {"Alt+Enter auto-repeat", WM_SYSKEYDOWN, VK_RETURN, key_flags(true, true, false), KeyAction::Swallow},
      {"Alt+Enter released", WM_SYSKEYUP, VK_RETURN, key_flags(true, true, true), KeyAction::Pass},
      {"Enter", WM_KEYDOWN, VK_RETURN, key_flags(false, false, false), KeyAction::Pass},
      // F10 comes as a system key without Alt.
      {"F10", WM_SYSKEYDOWN, VK_F10, key_flags(false, false, false), KeyAction::Pass},
      {"Alt+F4", WM_SYSKEYDOWN, VK_F4, key_flags(true, false, false), KeyAction::Pass},
      {"A", WM_KEYDOWN, 'A', key_flags(false, false, false), KeyAction::Pass},
  };
  for (const auto& c : cases) {
    auto key = key_message(c.message, c.key, c.flags);
    ASSERT_TRUE(key) << c.name;
    EXPECT_EQ(win::key_action(key->kind, key->key, key->status), c.action) << c.name;
  }
  // A character message is not a key message, so key_message gives nothing for it.
  EXPECT_FALSE(key_message(WM_CHAR, 'a', 1));
}

// Depth and corner grip grow with scale: at 1 the edges are 4 pixels deep and corners reach 16
// along each edge, at 1.5 they are 6 and 24, and at 2 they are 8 and 32, so (15,2) is a corner and
// (16,2) only the top.
TEST(ResizeBorders, EdgesAndCornersScaleWithTheWindow) {
  struct Case {
    double scale;
    POINT point;
    LRESULT hit;
  };
  // A 1280 x 800 logical client area at each scale.
  const Case cases[] = {
      {1, {0, 400}, HTLEFT},          {1, {3, 400}, HTLEFT},           {1, {4, 400}, HTCLIENT},
      {1, {1279, 400}, HTRIGHT},      {1, {640, 0}, HTTOP},            {1, {640, 799}, HTBOTTOM},
      {1, {0, 0}, HTTOPLEFT},         {1, {15, 2}, HTTOPLEFT},         {1, {16, 2}, HTTOP},
      {1, {1279, 799}, HTBOTTOMRIGHT}, {1, {1, 790}, HTBOTTOMLEFT},    {1, {1277, 10}, HTTOPRIGHT},
      {1.5, {5, 600}, HTLEFT},        {1.5, {6, 600}, HTCLIENT},       {1.5, {1919, 600}, HTRIGHT},
      {1.5, {23, 1}, HTTOPLEFT},      {1.5, {24, 1}, HTTOP},           {1.5, {960, 1199}, HTBOTTOM},
      {2, {7, 800}, HTLEFT},          {2, {8, 800}, HTCLIENT},         {2, {2559, 1599}, HTBOTTOMRIGHT},
      {2, {31, 1598}, HTBOTTOMLEFT},  {2, {32, 1598}, HTBOTTOM},       {2, {1280, 0}, HTTOP},
      {1, {-1, 400}, HTNOWHERE},      {1, {1280, 400}, HTNOWHERE},
  };
  for (const auto& c : cases) {
    // The client is the logical 1280 x 800 rounded at each scale, so 1.5 gives 1920 x 1200 and its
    // last column is 1919; points outside it get HTNOWHERE.
    const SIZE client{std::lround(1280 * c.scale), std::lround(800 * c.scale)};
    EXPECT_EQ(border_hit(c.point, client, c.scale), c.hit)
        << "scale " << c.scale << " at " << c.point.x << "," << c.point.y;
  }
  // A scale the system never gives still leaves a grip.
  EXPECT_EQ(border_depth(0), border_depth(1));
  // Even a tiny positive scale must give at least one pixel instead of rounding down to zero.
  EXPECT_GE(border_depth(0.01), 1);
}

TEST(DpiChanged, TheSuggestedRectangleIsTakenAndNeverBelowTheMinimum) {
  const LogicalSize min{800, 540};
  // The current window is 1280 x 800 physical; a malformed suggestion scales that by new over old
  // DPI, so 192/96 gives 2560 x 1600 at 100,100 and 144/96 gives 1920 x 1200.
  const RECT current{100, 100, 1380, 900};
  struct Case {
    const char* name;
    RECT suggested;
    UINT old_dpi, new_dpi;
    RECT expected;
  };
  // At 192 dpi the 800 x 540 minimum is 1600 x 1080 physical, so a 1000 x 700 suggestion grows to
  // that size at its own top-left.
  const Case cases[] = {
      {"to 150%", {50, 60, 1970, 1260}, 96, 144, {50, 60, 1970, 1260}},
      {"back to 100%", {50, 60, 1330, 860}, 144, 96, {50, 60, 1330, 860}},
      // A suggestion smaller than the minimum at the new DPI grows to it.
      {"too small for 200%", {0, 0, 1000, 700}, 96, 192, {0, 0, 1600, 1080}},
      // A malformed suggestion keeps the place and scales the size.
      {"empty", {0, 0, 0, 0}, 96, 192, {100, 100, 2660, 1700}},
      {"upside down", {500, 500, 400, 400}, 96, 144, {100, 100, 2020, 1300}},
  };
  for (const auto& c : cases) {
    const RECT r = dpi_changed_rect(c.suggested, current, c.old_dpi, c.new_dpi, min);
    EXPECT_TRUE(EqualRect(&r, &c.expected)) << c.name << ": " << r.left << "," << r.top << " " << r.right << ","
                                            << r.bottom;
  }
}

TEST(SavedPlacement, OnlyAPlaceOnACurrentMonitorThatFitsThereComesBack) {
  const LogicalSize min{800, 540};
  // Two monitors side by side, the second at 150% with a taskbar at its bottom.
  const std::vector<MonitorArea> monitors{{{0, 0, 1920, 1080}, 96}, {{1920, 0, 4480, 1400}, 144}};
  struct Case {
    const char* name;
    WindowState state;
    std::optional<RECT> expected;
  };
  // Sizes are logical: at x = 2000 the place is on the 144-dpi monitor, so 1280 x 800 becomes 1920
  // x 1200; 2400 is wider than the first monitor's 1920, and a state without x and y has no place
  // to return.
  const Case cases[] = {
      {"on the first", {.width = 1280, .height = 800, .x = 100, .y = 50}, RECT{100, 50, 1380, 850}},
      {"on the second, scaled", {.width = 1280, .height = 800, .x = 2000, .y = 100}, RECT{2000, 100, 3920, 1300}},
      {"half off the right edge", {.width = 1280, .height = 800, .x = 1500, .y = 50}, RECT{1500, 50, 2780, 850}},
      {"below the minimum", {.width = 300, .height = 200, .x = 0, .y = 0}, RECT{0, 0, 800, 540}},
      {"off every monitor", {.width = 1280, .height = 800, .x = 9000, .y = 50}, std::nullopt},
      {"title strip above the screen", {.width = 1280, .height = 800, .x = 100, .y = -100}, std::nullopt},
      {"only a sliver on screen", {.width = 1280, .height = 800, .x = -1270, .y = 50}, std::nullopt},
      {"larger than its monitor", {.width = 2400, .height = 800, .x = 0, .y = 0}, std::nullopt},
      {"no place saved", {.width = 1280, .height = 800}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = saved_rect(c.state, monitors, min, 36);
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.name;
    if (r) {
      EXPECT_TRUE(EqualRect(&*r, &*c.expected)) << c.name << ": " << r->left << "," << r->top << " " << r->right
                                                  << "," << r->bottom;
    }
  }
}

TEST(SavedPlacement, TheKeptStateIsLogicalAndAFirstPlaceIsCentredOnScreen) {
  // state_of turns the physical 1920 x 1200 at 144 dpi back into a logical 1280 x 800, while the
  // position stays physical.
  const WindowState kept = state_of({2000, 100, 3920, 1300}, 144, true);
  EXPECT_EQ(kept, (WindowState{.width = 1280, .height = 800, .x = 2000, .y = 100, .maximized = true}));
  struct Case {
    MonitorArea monitor;
    RECT expected;
  };
  // Centring splits the leftover space: (1920 - 1280) / 2 = 320 and (1040 - 800) / 2 = 120; on the
  // 150% monitor 1920 x 1200 leaves 320 and 100; on the 728-high screen the height is cut to 728
  // at top 0.
  const Case cases[] = {
      {{{0, 0, 1920, 1040}, 96}, {320, 120, 1600, 920}},
      {{{1920, 0, 4480, 1400}, 144}, {2240, 100, 4160, 1300}},
      // A laptop screen lower than the first size: the title strip stays on it.
      {{{0, 0, 1366, 728}, 96}, {43, 0, 1323, 728}},
  };
  for (const auto& c : cases) {
    const RECT centred = centred_rect(c.monitor, {1280, 800});
    EXPECT_TRUE(EqualRect(&centred, &c.expected)) << centred.left << "," << centred.top << " " << centred.right << ","
                                                  << centred.bottom;
  }
}

}  // namespace
}  // namespace kesa::shell::win32
