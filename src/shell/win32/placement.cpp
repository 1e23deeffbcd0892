/*
 * Chooses the window's starting rectangle from a saved WindowState and the attached monitors, and
 * turns a live window back into a WindowState. Sizes are kept in logical pixels and scaled by each
 * monitor's DPI; positions are kept as screen pixels. current_monitors lists the work areas, the
 * primary first, for saved_rect to test in order and for centred_rect to use.
 */
#include "shell/win32/placement.h"

#include <shellscalingapi.h>

#include <algorithm>
#include <cmath>

#include "shell/win32/dpi.h"

namespace kesa::shell::win32 {
namespace {

// How much of the top strip must lie on a monitor: enough to take hold of it.
constexpr LONG GRIP = 32;

// The horizontal overlap must reach at_least, or a's whole width if a is narrower; any vertical
// overlap will do. Example: a strip 1000 wide with 20 pixels on the monitor fails against GRIP 32.
bool overlaps(const RECT& a, const RECT& b, LONG at_least) {
  const LONG w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const LONG h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w >= std::min(at_least, a.right - a.left) && h > 0;
}

}  // namespace

std::optional<RECT> saved_rect(const WindowState& state, const std::vector<MonitorArea>& monitors, LogicalSize min,
                               double strip) {
  if (!state.x || !state.y || state.width <= 0 || state.height <= 0) return std::nullopt;
  // The first monitor holding the top strip decides: if the window does not fit there, none is
  // returned, and no later monitor is tried.
  for (const auto& m : monitors) {
    const LONG width = std::max(physical(state.width, m.dpi), physical(min.width, m.dpi));
    const LONG height = std::max(physical(state.height, m.dpi), physical(min.height, m.dpi));
    const RECT rect{*state.x, *state.y, *state.x + width, *state.y + height};
    // The strip is at least one pixel tall, so a zero strip still tests the top edge.
    const RECT top{rect.left, rect.top, rect.right, rect.top + std::max(1, physical(strip, m.dpi))};
    if (!overlaps(top, m.work, GRIP)) continue;
    if (width > m.work.right - m.work.left || height > m.work.bottom - m.work.top) return std::nullopt;
    return rect;
  }
  return std::nullopt;
}

RECT centred_rect(const MonitorArea& monitor, LogicalSize size) {
  // A screen smaller than the first size gets a window that fits it, its title strip on screen.
  const LONG width = std::min<LONG>(physical(size.width, monitor.dpi), monitor.work.right - monitor.work.left);
  const LONG height = std::min<LONG>(physical(size.height, monitor.dpi), monitor.work.bottom - monitor.work.top);
  // When the window was cut down to the work area, this offset is zero and it starts at the work
  // area's edge.
  const LONG left = monitor.work.left + (monitor.work.right - monitor.work.left - width) / 2;
  const LONG top = monitor.work.top + (monitor.work.bottom - monitor.work.top - height) / 2;
  return {left, top, left + width, top + height};
}

std::vector<MonitorArea> current_monitors() {
  struct Found {
    MonitorArea area;
    bool primary;
  };
  std::vector<Found> found;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (!GetMonitorInfoW(monitor, &info)) return TRUE;
        UINT dpi_x = BASE_DPI, dpi_y = BASE_DPI;
        // A monitor whose effective DPI cannot be read is treated as 96.
        if (GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y) != S_OK) dpi_x = BASE_DPI;
        reinterpret_cast<std::vector<Found>*>(data)->push_back(
            {{info.rcWork, dpi_x}, (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  std::vector<MonitorArea> out;
  // Two passes keep enumeration order within each group, with the primary monitor first.
  for (const bool primary : {true, false}) {
    for (const auto& f : found) {
      if (f.primary == primary) out.push_back(f.area);
    }
  }
  return out;
}

WindowState state_of(const RECT& normal, UINT dpi, bool maximized) {
  const double scale = scale_of(dpi);
  return WindowState{
      .width = static_cast<int>(std::lround((normal.right - normal.left) / scale)),
      .height = static_cast<int>(std::lround((normal.bottom - normal.top) / scale)),
      .x = normal.left,
      .y = normal.top,
      .maximized = maximized,
  };
}

}  // namespace kesa::shell::win32
