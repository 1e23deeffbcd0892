/*
 * Converts between logical and physical pixels by DPI and picks a window's new rectangle when the
 * DPI changes. A DPI of 0 counts as scale 1.
 */
#include "shell/win32/dpi.h"

#include <algorithm>
#include <cmath>

namespace kesa::shell::win32 {

double scale_of(UINT dpi) { return dpi == 0 ? 1.0 : static_cast<double>(dpi) / BASE_DPI; }

int physical(double logical, UINT dpi) { return static_cast<int>(std::lround(logical * scale_of(dpi))); }

RECT dpi_changed_rect(const RECT& suggested, const RECT& current, UINT old_dpi, UINT new_dpi, LogicalSize min) {
  RECT out = suggested;
  // An empty suggestion is replaced by the current rectangle, kept at the same top-left and scaled
  // by new/old DPI: going from 96 to 144, a window 800 wide becomes 1200.
  if (suggested.right <= suggested.left || suggested.bottom <= suggested.top) {
    const double ratio = scale_of(new_dpi) / scale_of(old_dpi);
    out.left = current.left;
    out.top = current.top;
    out.right = current.left + static_cast<LONG>(std::lround((current.right - current.left) * ratio));
    out.bottom = current.top + static_cast<LONG>(std::lround((current.bottom - current.top) * ratio));
  }
  // The minimum size is applied in the new DPI's physical pixels, whichever rectangle was chosen.
  out.right = std::max<LONG>(out.right, out.left + physical(min.width, new_dpi));
  out.bottom = std::max<LONG>(out.bottom, out.top + physical(min.height, new_dpi));
  return out;
}

}  // namespace kesa::shell::win32
