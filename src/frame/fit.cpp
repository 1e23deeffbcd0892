#include "frame/fit.h"

#include <algorithm>
#include <cmath>

namespace kesa::frame {
namespace {

// A side of the screen GTK has not measured yet (0, or not a number) puts no bound.
double within(double side, double bound) {
  if (!std::isfinite(bound) || bound <= 0) return side;
  return std::min(side, bound);
}

}  // namespace

shell::LogicalSize min_size(shell::LogicalSize written, shell::LogicalSize monitor, Hold hold) {
  if (hold != Hold::Floating) return {0, 0};
  return {within(written.width, monitor.width), within(written.height, monitor.height)};
}

shell::LogicalSize fit_size(shell::LogicalSize wanted, shell::LogicalSize minimum, shell::LogicalSize work_area) {
  const auto least = min_size(minimum, work_area, Hold::Floating);
  return {std::max(within(wanted.width, work_area.width), least.width),
          std::max(within(wanted.height, work_area.height), least.height)};
}

}  // namespace kesa::frame
