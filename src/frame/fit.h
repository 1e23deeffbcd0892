// The window's size rules against the screen it is on: a window never larger than the screen,
// and a minimum that holds only while the window sizes itself.
#pragma once

#include "shell/shell.h"

namespace kesa::frame {

// How the desktop holds the window: floating (the window's own size) or sized by the desktop.
enum class Hold { Floating, FullScreen, Maximized, Tiled };

// The first window (or a restored one): `wanted` but never beyond the work area, and never
// below the minimum that fits there. An empty work area (not known yet) leaves `wanted`.
shell::LogicalSize fit_size(shell::LogicalSize wanted, shell::LogicalSize minimum, shell::LogicalSize work_area);

// The smallest size the window may take: the written minimum, shrunk to the monitor where it
// does not fit; none while the desktop sets the size (full screen, maximised, tiled).
shell::LogicalSize min_size(shell::LogicalSize written, shell::LogicalSize monitor, Hold hold);

}  // namespace kesa::frame
