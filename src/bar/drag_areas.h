// Where a press on the title bar moves the window: the bar's page publishes these rectangles
// (CSS pixels of the bar view, which are the window's logical pixels) whenever its layout
// changes, so the press can start the move natively, before the page has even seen it.
#pragma once

#include <string_view>
#include <vector>

#include "base/result.h"

namespace kesa::bar {

inline constexpr std::string_view SET_DRAG_AREAS = "set_drag_areas";
// A bar has a handful; more is a page gone wrong.
inline constexpr std::size_t MAX_DRAG_AREAS = 16;

struct DragArea {
  int x = 0, y = 0, width = 0, height = 0;
  bool contains(double px, double py) const { return px >= x && py >= y && px < x + width && py < y + height; }
  friend bool operator==(const DragArea&, const DragArea&) = default;
};

// The command's argument: a JSON array of [x, y, width, height] arrays of numbers, rounded to
// whole pixels. Anything else (too many, not finite, negative sizes, far off) is refused whole.
Result<std::vector<DragArea>> parse_drag_areas(std::string_view json);

}  // namespace kesa::bar
