/*
 * Validates the drag-area list the bar page sends. The JSON is parsed without exceptions. Anything
 * but an array of at most MAX_DRAG_AREAS arrays, each of exactly four numbers within range, is
 * refused, and one bad area refuses the whole list.
 */
#include "bar/drag_areas.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace kesa::bar {
namespace {

// No window is wider or taller than this, in logical pixels.
constexpr double MAX_EXTENT = 32768;

}  // namespace

Result<std::vector<DragArea>> parse_drag_areas(std::string_view json) {
  const auto areas = nlohmann::json::parse(json, nullptr, false);
  if (areas.is_discarded() || !areas.is_array()) return fail("drag areas are not a list");
  if (areas.size() > MAX_DRAG_AREAS) return fail("too many drag areas");
  std::vector<DragArea> out;
  for (const auto& area : areas) {
    if (!area.is_array() || area.size() != 4) return fail("a drag area is not four numbers");
    double v[4];
    for (std::size_t i = 0; i < 4; ++i) {
      if (!area[i].is_number()) return fail("a drag area is not four numbers");
      // Rounded before the range check and the cast, so 12.6 becomes 13 and 12.4 becomes 12.
      v[i] = std::round(area[i].get<double>());
      // x and y may go down to -32768, while width and height must be 0 to 32768, so every cast to
      // int fits. For example, [-10, 0, 200, 30] passes, and [0, 0, -5, 30] is refused.
      const double low = i < 2 ? -MAX_EXTENT : 0;
      if (!std::isfinite(v[i]) || v[i] < low || v[i] > MAX_EXTENT) return fail("a drag area lies outside any window");
    }
    out.push_back({static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])});
  }
  return out;
}

}  // namespace kesa::bar
