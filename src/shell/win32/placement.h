// Where the window goes at start: its saved place when that is still usable, else centred on
// the primary monitor at its first size.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "shell/shell.h"
#include "shell/window_state.h"

namespace kesa::shell::win32 {

struct MonitorArea {
  RECT work;  // the monitor less the taskbar, screen pixels
  UINT dpi = 96;
};

// The saved window rectangle in screen pixels when it is still usable: its top strip (where
// the title bar is grabbed) lies on some monitor's work area, and it fits in that monitor's
// work area. None when there is no saved place or it fails either check. The saved size is
// logical, scaled by the DPI of the monitor it goes to, and never below `min`.
std::optional<RECT> saved_rect(const WindowState& state, const std::vector<MonitorArea>& monitors, LogicalSize min,
                               double strip);

// `size` logical pixels, centred in the work area at its DPI, and no larger than the work area.
RECT centred_rect(const MonitorArea& monitor, LogicalSize size);

// The monitors now attached; the primary one first.
std::vector<MonitorArea> current_monitors();

// The state kept for a window whose restored ("normal") rectangle is `normal` in screen pixels
// at `dpi`.
WindowState state_of(const RECT& normal, UINT dpi, bool maximized);

}  // namespace kesa::shell::win32
