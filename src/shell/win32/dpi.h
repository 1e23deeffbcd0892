// Per-monitor DPI: the scale of a DPI, and where the window goes when it is told of a new one.
#pragma once

#include <windows.h>

#include "shell/shell.h"

namespace kesa::shell::win32 {

inline constexpr UINT BASE_DPI = 96;

double scale_of(UINT dpi);

// Physical pixels of a logical length at a DPI, rounded.
int physical(double logical, UINT dpi);

// The window's new rectangle for WM_DPICHANGED: the one Windows suggests (the window keeps
// its logical size there), grown to the minimum size at the new DPI where it is smaller. A
// suggestion that is empty or upside down keeps the old rectangle's place with the size scaled.
RECT dpi_changed_rect(const RECT& suggested, const RECT& current, UINT old_dpi, UINT new_dpi, LogicalSize min);

}  // namespace kesa::shell::win32
