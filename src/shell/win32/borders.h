// The resize borders of the undecorated window. The views are child windows that cover the
// whole client area, so the window itself never hears of the mouse at its edges: four thin
// child windows of the shell's own lie over the edges, above the views, and start the
// system's sizing of the window from a press on them. They cover the views' outermost pixels;
// insetting the views instead would leave a frame around the site on every side.
#pragma once

#include <windows.h>

#include <array>

namespace kesa::shell::win32 {

// Logical pixels: how deep into the window an edge can be grabbed, and how far along the edge
// from a corner the corner's diagonal sizing reaches.
inline constexpr double RESIZE_BORDER = 4;
inline constexpr double RESIZE_CORNER = 16;
// Found by this class among the window's children.
inline constexpr wchar_t RESIZE_BORDER_CLASS[] = L"KesaResizeBorder";

// Physical pixels of the border's depth at a scale (at least 1).
int border_depth(double scale);

// The hit-test code (HTLEFT, HTTOPRIGHT, ...) of a point in client coordinates of a client area
// of `client` physical pixels, or HTCLIENT away from the edges.
LRESULT border_hit(POINT point, SIZE client, double scale);

class ResizeBorders {
 public:
  // Main thread, after the window exists; drawn in `colour`, a thin rim like a frame's.
  ResizeBorders(HWND parent, COLORREF colour);
  ~ResizeBorders();
  ResizeBorders(const ResizeBorders&) = delete;
  ResizeBorders& operator=(const ResizeBorders&) = delete;

  void place(SIZE client, double scale);
  void set_shown(bool shown);
  // Above every view, which each new view's child window would otherwise cover.
  void raise();

  double scale() const { return scale_; }
  HBRUSH brush() const { return brush_; }

 private:
  HWND parent_;
  HBRUSH brush_;
  std::array<HWND, 4> edges_{};
  bool shown_ = true;
  double scale_ = 1;
};

}  // namespace kesa::shell::win32
