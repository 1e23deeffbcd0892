#include "shell/win32/window.h"

#include <dwmapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>

#include "bar/drag_areas.h"
#include "base/win32.h"
#include "shell/win32/dpi.h"
#include "shell/win32/placement.h"

namespace kesa::shell::win32 {
namespace {

// Newer than the SDK headers of mingw: dark non-client parts, and their colours.
constexpr DWORD DWMWA_DARK_MODE = 20;
constexpr DWORD DWMWA_BORDER = 34;
constexpr DWORD DWMWA_CAPTION = 35;

// How deep the title strip is where the attributes name none: the part of a saved place that
// must lie on a monitor, so the window can be taken hold of.
constexpr double TITLE_STRIP = 36;

// The icon in the executable's resources.
constexpr int ICON_ID = 1;

constexpr DWORD FRAMED = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD FULL = WS_POPUP | WS_CLIPCHILDREN;

COLORREF colour_of(Rgba c) { return RGB(c.r, c.g, c.b); }

// GetWindowPlacement's rectangles are relative to the work area of the window's monitor.
RECT to_screen(const RECT& r) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &info)) return r;
  const LONG dx = info.rcWork.left - info.rcMonitor.left;
  const LONG dy = info.rcWork.top - info.rcMonitor.top;
  return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

}  // namespace

WindowImpl::WindowImpl(std::shared_ptr<MainThread> main, Engine& engine, WindowAttributes attributes,
                       std::optional<WindowState> restore, std::function<void()> on_closed,
                       std::function<void()> on_placed)
    : main_(std::move(main)),
      engine_(engine),
      attributes_(std::move(attributes)),
      on_closed_(std::move(on_closed)),
      on_placed_(std::move(on_placed)),
      decorations_(attributes_.decorations) {
  static const ATOM registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WindowImpl::window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(ICON_ID));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = WINDOW_CLASS;
    return RegisterClassExW(&wc);
  }();
  (void)registered;
  brush_ = CreateSolidBrush(colour_of(attributes_.background));

  const auto monitors = current_monitors();
  const MonitorArea primary = monitors.empty() ? MonitorArea{{0, 0, 1280, 800}, BASE_DPI} : monitors.front();
  RECT rect = centred_rect(primary, attributes_.inner_size);
  if (restore) {
    const double strip = attributes_.stand_in_strip.value_or(TITLE_STRIP);
    if (auto saved = saved_rect(*restore, monitors, attributes_.min_inner_size, strip)) rect = *saved;
    start_maximized_ = restore->maximized;
  }
  const std::wstring title = kesa::win32::to_utf16(attributes_.title);
  hwnd_ = CreateWindowExW(WS_EX_APPWINDOW, WINDOW_CLASS, title.c_str(), FRAMED, rect.left, rect.top,
                          rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                          GetModuleHandleW(nullptr), this);
  if (!hwnd_) return;
  dpi_ = GetDpiForWindow(hwnd_);
  if (dpi_ == 0) dpi_ = primary.dpi;
  apply_frame();
  // Where it was made, whatever the frame change did meanwhile.
  SetWindowPos(hwnd_, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  borders_ = std::make_unique<ResizeBorders>(hwnd_, colour_of(attributes_.background));
  place_borders();
  if (attributes_.stand_in_strip) {
    stand_in_ = std::make_unique<StandIn>(hwnd_, attributes_.background, [this](std::string_view name) {
      if (name == "reload") {
        engine_.make_failed_again(hwnd_);
      } else {
        (void)run_command(name);
      }
    });
    place_stand_in();
  }
  track_placement();
  if (start_maximized_) {
    std::lock_guard lock(state_mu_);
    state_.maximized = true;
  }
  if (attributes_.visible) ShowWindow(hwnd_, start_maximized_ ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
}

WindowImpl::~WindowImpl() {
  if (HWND hwnd = hwnd_) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    hwnd_ = nullptr;
    if (main_->is_current()) {
      DestroyWindow(hwnd);
    } else {
      main_->post([hwnd] { DestroyWindow(hwnd); });
    }
  }
  if (brush_) DeleteObject(brush_);
}

template <typename F>
auto WindowImpl::on_main(F f) -> decltype(f()) {
  using R = decltype(f());
  return main_->call<typename R::value_type>([&]() -> R {
    if (!alive()) return fail("the window is closed");
    return f();
  });
}

double WindowImpl::scale() const { return scale_of(dpi_); }

void WindowImpl::emit(const WindowEvent& event) {
  // A handler may add another; iterate over what was there.
  auto handlers = handlers_;
  for (auto& h : handlers) h(event);
}

void WindowImpl::apply_frame() {
  if (attributes_.dark_theme) {
    const BOOL dark = TRUE;
    DwmSetWindowAttribute(hwnd_, DWMWA_DARK_MODE, &dark, sizeof dark);
    const COLORREF colour = colour_of(attributes_.background);
    DwmSetWindowAttribute(hwnd_, DWMWA_CAPTION, &colour, sizeof colour);
    DwmSetWindowAttribute(hwnd_, DWMWA_BORDER, &colour, sizeof colour);
  }
  // One pixel of frame left to the compositor is what gives a window without one its shadow.
  const MARGINS margins{0, 0, attributes_.shadow && !decorations_ ? 1 : 0, 0};
  DwmExtendFrameIntoClientArea(hwnd_, &margins);
  SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void WindowImpl::place_borders() {
  if (!borders_) return;
  RECT client;
  GetClientRect(hwnd_, &client);
  borders_->place({client.right, client.bottom}, scale());
  borders_->set_shown(resize_borders_ && !decorations_ && !full_screen_ && !IsZoomed(hwnd_));
  place_cards();
}

void WindowImpl::place_stand_in() {
  if (!stand_in_ || !attributes_.stand_in_strip) return;
  RECT client;
  GetClientRect(hwnd_, &client);
  const int depth = std::min<int>(physical(*attributes_.stand_in_strip, dpi_), client.bottom);
  stand_in_->place(client.right, depth, scale());
}

void WindowImpl::view_wired(bool all) {
  if (stand_in_ && stand_in_->failed() && all) {
    if (strip_for_good_) {
      stand_in_->show(false);
    } else {
      stand_in_->hide();
    }
  }
  // The runtime makes the view's child window only now, on top of what was there.
  if (stand_in_) stand_in_->raise();
  if (borders_) borders_->raise();
  place_cards();
}

void WindowImpl::view_given_up() {
  if (!stand_in_) return;
  place_stand_in();
  stand_in_->show(true);
  if (borders_) borders_->raise();
}

Result<void> WindowImpl::fall_back_to_strip() {
  return on_main([&]() -> Result<void> {
    if (!stand_in_) return fail("the window has no strip of its own");
    strip_for_good_ = true;
    if (!stand_in_->failed()) stand_in_->show(false);
    if (borders_) borders_->raise();
    return ok();
  });
}

void WindowImpl::track_placement() {
  // In full screen the place to keep is the one it left.
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (full_screen_) {
    placement = before_full_screen_;
  } else if (!GetWindowPlacement(hwnd_, &placement)) {
    return;
  }
  const bool maximized = placement.showCmd == SW_SHOWMAXIMIZED ||
                         (placement.showCmd == SW_SHOWMINIMIZED && (placement.flags & WPF_RESTORETOMAXIMIZED) != 0) ||
                         (!IsWindowVisible(hwnd_) && start_maximized_);
  std::lock_guard lock(state_mu_);
  state_ = state_of(to_screen(placement.rcNormalPosition), dpi_, maximized);
}

WindowState WindowImpl::state() const {
  std::lock_guard lock(state_mu_);
  return state_;
}

LRESULT CALLBACK WindowImpl::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<WindowImpl*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<WindowImpl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT WindowImpl::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  HWND hwnd = hwnd_;
  switch (message) {
    case WM_NCCALCSIZE:
      if (wparam == TRUE && !decorations_) {
        // The client area is the whole window. Maximised, the system lays the window out past
        // the monitor's edges by its frame; the client keeps to the work area.
        auto& params = *reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
        if (IsZoomed(hwnd) && !full_screen_) {
          MONITORINFO info{};
          info.cbSize = sizeof info;
          if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info)) {
            RECT clipped;
            if (IntersectRect(&clipped, &params.rgrc[0], &info.rcWork)) params.rgrc[0] = clipped;
          }
        }
        return 0;
      }
      break;
    case WM_NCHITTEST: {
      if (decorations_) break;
      if (!resize_borders_ || full_screen_ || IsZoomed(hwnd)) return HTCLIENT;
      POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      ScreenToClient(hwnd, &p);
      RECT client;
      GetClientRect(hwnd, &client);
      const LRESULT hit = border_hit(p, {client.right, client.bottom}, scale());
      return hit == HTNOWHERE ? HTCLIENT : hit;
    }
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(hwnd, &client);
      FillRect(reinterpret_cast<HDC>(wparam), &client, brush_);
      return 1;
    }
    case WM_GETMINMAXINFO: {
      auto& info = *reinterpret_cast<MINMAXINFO*>(lparam);
      info.ptMinTrackSize.x = physical(attributes_.min_inner_size.width, dpi_);
      info.ptMinTrackSize.y = physical(attributes_.min_inner_size.height, dpi_);
      // Maximised, a window without a frame fills the work area exactly, the taskbar left free.
      MONITORINFO monitor{};
      monitor.cbSize = sizeof monitor;
      if (!decorations_ && GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
        info.ptMaxPosition = {monitor.rcWork.left - monitor.rcMonitor.left, monitor.rcWork.top - monitor.rcMonitor.top};
        info.ptMaxSize = {monitor.rcWork.right - monitor.rcWork.left, monitor.rcWork.bottom - monitor.rcWork.top};
      }
      return 0;
    }
    case WM_DPICHANGED: {
      const UINT dpi = HIWORD(wparam);
      RECT current;
      GetWindowRect(hwnd, &current);
      const RECT rect = dpi_changed_rect(*reinterpret_cast<const RECT*>(lparam), current, dpi_, dpi,
                                         attributes_.min_inner_size);
      dpi_ = dpi;
      SetWindowPos(hwnd, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      place_borders();
      place_stand_in();
      emit({.kind = WindowEvent::Kind::ScaleFactorChanged});
      return 0;
    }
    case WM_SIZE: {
      place_borders();
      place_stand_in();
      const bool was_maximized = state().maximized;
      track_placement();
      // A maximise or restore is a place of its own, kept at once; a drag is kept as it ends.
      if (on_placed_ && wparam != SIZE_MINIMIZED && state().maximized != was_maximized) on_placed_();
      emit({.kind = WindowEvent::Kind::Resized});
      return 0;
    }
    case WM_MOVE:
      track_placement();
      engine_.parent_moved(hwnd);
      break;
    case WM_MOVING:
      engine_.parent_moved(hwnd);
      break;
    case WM_EXITSIZEMOVE:
      track_placement();
      if (on_placed_) on_placed_();
      break;
    case WM_ACTIVATE:
      emit({.kind = WindowEvent::Kind::Focused, .focused = LOWORD(wparam) != WA_INACTIVE});
      break;
    case WM_SETFOCUS:
      // The keyboard belongs to the view that takes it, not to the window around it; while no
      // view could be made, to the strip's Reload.
      if (stand_in_ && stand_in_->failed()) {
        stand_in_->focus();
        return 0;
      }
      for (const auto& child : views_) {
        if (child.takes_focus) {
          (void)child.view->focus();
          break;
        }
      }
      return 0;
    case WM_CLOSE:
      // Closed while the window is still there: the runtime then lets go of them in order.
      engine_.close_views(hwnd);
      DestroyWindow(hwnd);
      return 0;
    case WM_ENDSESSION:
      // The user signs out: ended as a close is, the window's place kept.
      if (wparam == TRUE) {
        engine_.close_views(hwnd);
        DestroyWindow(hwnd);
      }
      return 0;
    case WM_DESTROY: {
      track_placement();
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      borders_.reset();
      question_.reset();
      notice_.reset();
      stand_in_.reset();
      hwnd_ = nullptr;
      if (on_closed_) on_closed_();
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// ---- Operations ----

Result<void> WindowImpl::show() {
  return on_main([&]() -> Result<void> {
    // Shown already, it stays as it is: a maximised window brought forward stays maximised.
    if (IsWindowVisible(hwnd_)) return ok();
    ShowWindow(hwnd_, start_maximized_ ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    start_maximized_ = false;
    UpdateWindow(hwnd_);
    return ok();
  });
}

Result<void> WindowImpl::focus() {
  return on_main([&]() -> Result<void> {
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    SetForegroundWindow(hwnd_);
    return ok();
  });
}

Result<void> WindowImpl::set_decorations(bool on) {
  return on_main([&]() -> Result<void> {
    if (on == decorations_) return ok();
    decorations_ = on;
    apply_frame();
    place_borders();
    return ok();
  });
}

Result<bool> WindowImpl::is_full_screen() {
  return on_main([&]() -> Result<bool> { return full_screen_; });
}

void WindowImpl::enter_full_screen() {
  track_placement();
  before_full_screen_.length = sizeof before_full_screen_;
  if (!GetWindowPlacement(hwnd_, &before_full_screen_)) return;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &info)) return;
  full_screen_ = true;
  SetWindowLongPtrW(hwnd_, GWL_STYLE, (GetWindowLongPtrW(hwnd_, GWL_STYLE) & ~LONG_PTR{FRAMED}) | FULL);
  const RECT& m = info.rcMonitor;
  SetWindowPos(hwnd_, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top,
               SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
}

void WindowImpl::leave_full_screen() {
  full_screen_ = false;
  SetWindowLongPtrW(hwnd_, GWL_STYLE, (GetWindowLongPtrW(hwnd_, GWL_STYLE) & ~LONG_PTR{FULL}) | FRAMED);
  SetWindowPlacement(hwnd_, &before_full_screen_);
  SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  place_borders();
  track_placement();
  engine_.full_screen_left(hwnd_);
}

Result<void> WindowImpl::set_full_screen(bool on) {
  return on_main([&]() -> Result<void> {
    if (on == full_screen_) return ok();
    if (on) {
      enter_full_screen();
    } else {
      leave_full_screen();
    }
    return ok();
  });
}

Result<bool> WindowImpl::is_maximized() {
  return on_main([&]() -> Result<bool> { return IsZoomed(hwnd_) != FALSE; });
}

Result<bool> WindowImpl::is_minimized() {
  return on_main([&]() -> Result<bool> { return IsIconic(hwnd_) != FALSE; });
}

Result<void> WindowImpl::command(std::string_view name) {
  return on_main([&]() -> Result<void> {
    auto done = run_command(name);
    if (!done) return std::unexpected(done.error());
    return ok();
  });
}

Result<void> WindowImpl::minimize() {
  return command("minimize");
}

Result<void> WindowImpl::unminimize() {
  return on_main([&]() -> Result<void> {
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    return ok();
  });
}

Result<void> WindowImpl::toggle_maximize() {
  return command("toggle_maximize");
}

Result<void> WindowImpl::close() {
  return command("close");
}

Result<void> WindowImpl::start_dragging() {
  return command("start_dragging");
}

Result<std::optional<bool>> WindowImpl::run_command(std::string_view name) {
  if (!alive()) return fail("the window is closed");
  if (name == "minimize") {
    ShowWindow(hwnd_, SW_MINIMIZE);
  } else if (name == "toggle_maximize") {
    // Full screen is left by its own key, never by the title bar it hides.
    if (!full_screen_) ShowWindow(hwnd_, IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE);
  } else if (name == "close") {
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  } else if (name == "start_dragging") {
    drag_from_press();
  } else if (name == "is_maximized") {
    return IsZoomed(hwnd_) != FALSE;
  } else if (name.starts_with(std::string(bar::SET_DRAG_AREAS) + " ")) {
    // Checked, then not needed: the press reaches only the page here, which asks for the move
    // itself (start_dragging), so there is nothing to start natively from these.
    if (auto areas = bar::parse_drag_areas(name.substr(bar::SET_DRAG_AREAS.size() + 1)); !areas) {
      return std::unexpected(areas.error());
    }
  } else {
    return fail("no window command " + std::string(name));
  }
  return std::nullopt;
}

WindowImpl* window_of(HWND hwnd) {
  wchar_t name[64];
  const int length = GetClassNameW(hwnd, name, 64);
  if (length <= 0 || std::wstring_view(name, static_cast<std::size_t>(length)) != WINDOW_CLASS) return nullptr;
  // Only this adapter's windows are of this class, in this process.
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  if (process != GetCurrentProcessId()) return nullptr;
  return reinterpret_cast<WindowImpl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// The command comes through the page after the press, asynchronously: when the button is
// already up the press was a click and there is nothing to move (a move begun then would take
// the next click). Otherwise the system's move loop runs as for a press on a caption, from where
// the pointer is; a maximised window comes back to its own size under the pointer as it leaves.
void WindowImpl::drag_from_press() {
  const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  if ((GetAsyncKeyState(button) & 0x8000) == 0) return;
  POINT p;
  GetCursorPos(&p);
  ReleaseCapture();
  SendMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(p.x, p.y));
}

Result<Size> WindowImpl::inner_size() {
  return on_main([&]() -> Result<Size> {
    RECT client;
    if (!GetClientRect(hwnd_, &client)) return fail(kesa::win32::error_text("couldn't read the window's size"));
    return Size{static_cast<std::uint32_t>(std::max(0L, client.right)),
                static_cast<std::uint32_t>(std::max(0L, client.bottom))};
  });
}

Result<double> WindowImpl::scale_factor() {
  return on_main([&]() -> Result<double> { return scale(); });
}

Result<void> WindowImpl::set_resize_borders(bool on) {
  return on_main([&]() -> Result<void> {
    resize_borders_ = on;
    place_borders();
    return ok();
  });
}

Result<void> WindowImpl::on_event(std::function<void(const WindowEvent&)> handler) {
  return on_main([&]() -> Result<void> {
    handlers_.push_back(std::move(handler));
    return ok();
  });
}

Result<std::shared_ptr<View>> WindowImpl::add_view(ViewSpec spec, Rect rect) {
  return on_main([&]() -> Result<std::shared_ptr<View>> {
    if (spec.label.empty()) return fail("a view needs a label");
    if (find_view(spec.label)) return fail("there is a view labelled " + spec.label + " already");
    const bool takes_focus = spec.takes_focus;
    auto view = engine_.make_view(hwnd_, std::move(spec), rect);
    if (!view) return std::unexpected(view.error());
    views_.push_back({*view, takes_focus});
    if (stand_in_) stand_in_->raise();
    if (borders_) borders_->raise();
    place_cards();
    if (takes_focus) (void)(*view)->focus();
    return *view;
  });
}

std::shared_ptr<View> WindowImpl::find_view(std::string_view label) const {
  for (const auto& child : views_) {
    if (child.view->label() == label) return child.view;
  }
  return nullptr;
}

}  // namespace kesa::shell::win32
