/*
 * Draws and runs the four resize strips that lie over the edges of the undecorated window.
 * `ResizeBorders` makes the strips as child windows of one class and stores its own pointer in
 * each strip's user data. `edge_proc` reads that pointer back for the brush and the scale that
 * `place` last stored. A press on a strip goes through `border_hit`, which picks the side or
 * corner, and is then passed to the parent as a press on its frame, so Windows' own sizing loop
 * resizes the window.
 */
#include "shell/win32/borders.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>

namespace kesa::shell::win32 {
namespace {

// Works in the parent's client coordinates because the edge the cursor is on depends on the whole
// window's size, not the strip's. With the user data cleared by the destructor, the scale falls
// back to 1.
LRESULT hit_at_cursor(HWND edge) {
  HWND parent = GetParent(edge);
  POINT p;
  GetCursorPos(&p);
  ScreenToClient(parent, &p);
  RECT client;
  GetClientRect(parent, &client);
  const auto* borders = reinterpret_cast<const ResizeBorders*>(GetWindowLongPtrW(edge, GWLP_USERDATA));
  return border_hit(p, {client.right, client.bottom}, borders ? borders->scale() : 1.0);
}

LPCWSTR cursor_for(LRESULT hit) {
  switch (hit) {
    case HTLEFT: case HTRIGHT: return IDC_SIZEWE;
    case HTTOP: case HTBOTTOM: return IDC_SIZENS;
    case HTTOPLEFT: case HTBOTTOMRIGHT: return IDC_SIZENWSE;
    case HTTOPRIGHT: case HTBOTTOMLEFT: return IDC_SIZENESW;
    default: return IDC_ARROW;
  }
}

LRESULT CALLBACK edge_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ERASEBKGND: {
      const auto* borders = reinterpret_cast<const ResizeBorders*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      if (!borders) break;
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wparam), &r, borders->brush());
      return 1;
    }
    case WM_SETCURSOR:
      SetCursor(LoadCursorW(nullptr, cursor_for(hit_at_cursor(hwnd))));
      return TRUE;
    // A press away from any edge (HTCLIENT) goes to DefWindowProcW instead.
    case WM_LBUTTONDOWN: {
      const LRESULT hit = hit_at_cursor(hwnd);
      if (hit == HTCLIENT) break;
      // The system's own sizing loop, as if the press had been on the window's frame.
      POINT p;
      GetCursorPos(&p);
      // The press gave this strip the mouse capture; releasing it lets the parent's modal sizing
      // loop take the mouse.
      ReleaseCapture();
      SendMessageW(GetParent(hwnd), WM_NCLBUTTONDOWN, static_cast<WPARAM>(hit), MAKELPARAM(p.x, p.y));
      return 0;
    }
    case WM_MOUSEACTIVATE:
      // A press on an edge leaves the keyboard focus where it was.
      return MA_NOACTIVATE;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

// Non-finite or non-positive scales count as 1. At scale 1.5 the depth is lround(4 × 1.5) = 6
// pixels; at 0.1, lround(0.4) = 0 is raised to 1.
int border_depth(double scale) {
  if (!std::isfinite(scale) || scale <= 0) scale = 1;
  return std::max(1, static_cast<int>(std::lround(RESIZE_BORDER * scale)));
}

LRESULT border_hit(POINT point, SIZE client, double scale) {
  if (!std::isfinite(scale) || scale <= 0) scale = 1;
  const int depth = border_depth(scale);
  // The corner reach is never shorter than the depth, so a corner's square is never smaller than
  // the strips that meet there.
  const int corner = std::max(depth, static_cast<int>(std::lround(RESIZE_CORNER * scale)));
  if (point.x < 0 || point.y < 0 || point.x >= client.cx || point.y >= client.cy) return HTNOWHERE;
  const bool left = point.x < depth, right = point.x >= client.cx - depth;
  const bool top = point.y < depth, bottom = point.y >= client.cy - depth;
  // Near a corner, either edge's strip sizes both ways.
  const bool near_left = point.x < corner, near_right = point.x >= client.cx - corner;
  const bool near_top = point.y < corner, near_bottom = point.y >= client.cy - corner;
  // Corners are tested before the plain sides. For an 800×600 client at scale 1 (depth 4, corner
  // 16), (2, 10) is on the left strip within 16 of the top and gives HTTOPLEFT, while (2, 100)
  // gives HTLEFT.
  if ((top && near_left) || (left && near_top)) return HTTOPLEFT;
  if ((top && near_right) || (right && near_top)) return HTTOPRIGHT;
  if ((bottom && near_left) || (left && near_bottom)) return HTBOTTOMLEFT;
  if ((bottom && near_right) || (right && near_bottom)) return HTBOTTOMRIGHT;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  return HTCLIENT;
}

ResizeBorders::ResizeBorders(HWND parent, COLORREF colour) : parent_(parent), brush_(CreateSolidBrush(colour)) {
  // The function-local static registers the class once per process. If registration fails,
  // CreateWindowExW fails and leaves null handles, which every loop below skips.
  static const ATOM registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &edge_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = RESIZE_BORDER_CLASS;
    return RegisterClassExW(&wc);
  }();
  (void)registered;
  for (HWND& edge : edges_) {
    // The strips start at zero size and stay that way until `place` is called.
    edge = CreateWindowExW(WS_EX_NOACTIVATE, RESIZE_BORDER_CLASS, L"",
                           WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent_, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
    if (edge) SetWindowLongPtrW(edge, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
}

ResizeBorders::~ResizeBorders() {
  for (HWND edge : edges_) {
    if (edge && IsWindow(edge)) {
      // The pointer is cleared before the strip is destroyed, so messages sent during destruction
      // take the scale-1 fallback and paint nothing. IsWindow skips strips already destroyed along
      // with the parent.
      SetWindowLongPtrW(edge, GWLP_USERDATA, 0);
      DestroyWindow(edge);
    }
  }
  if (brush_) DeleteObject(brush_);
}

// The scale stored here is the one hit_at_cursor uses for later presses.
void ResizeBorders::place(SIZE client, double scale) {
  scale_ = scale;
  const int d = border_depth(scale);
  // The order matches `edges_`: top, bottom, left, right. The side strips lie between the top and
  // bottom ones. At 800×600 and scale 1.5, d = 6, so the left strip is (0, 6, 6, 594).
  const RECT rects[4] = {
      {0, 0, client.cx, d},                       // top
      {0, client.cy - d, client.cx, client.cy},   // bottom
      {0, d, d, client.cy - d},                   // left
      {client.cx - d, d, client.cx, client.cy - d},  // right
  };
  for (std::size_t i = 0; i < edges_.size(); ++i) {
    if (!edges_[i]) continue;
    const RECT& r = rects[i];
    // Widths and heights are clamped at 0 for a client smaller than twice the depth. HWND_TOP
    // keeps each strip above the views.
    SetWindowPos(edges_[i], HWND_TOP, r.left, r.top, std::max(0L, r.right - r.left), std::max(0L, r.bottom - r.top),
                 SWP_NOACTIVATE);
  }
}

void ResizeBorders::set_shown(bool shown) {
  // The strips are created WS_VISIBLE, which is why `shown_` starts true. A repeated call does
  // nothing.
  if (shown == shown_) return;
  shown_ = shown;
  for (HWND edge : edges_) {
    if (edge) ShowWindow(edge, shown ? SW_SHOWNOACTIVATE : SW_HIDE);
  }
}

void ResizeBorders::raise() {
  for (HWND edge : edges_) {
    if (edge) SetWindowPos(edge, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

}  // namespace kesa::shell::win32
