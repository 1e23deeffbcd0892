// The one top-level window: no native caption (the client area is the whole window), a DWM
// shadow and dark non-client colours, the app's background, per-monitor DPI, and its views as
// child windows at physical rectangles.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"
#include "shell/win32/borders.h"
#include "shell/win32/engine.h"
#include "shell/win32/main_thread.h"
#include "shell/win32/notice.h"
#include "shell/win32/question_card.h"
#include "shell/win32/stand_in.h"
#include "shell/window_state.h"

namespace kesa::shell::win32 {

inline constexpr wchar_t WINDOW_CLASS[] = L"KesaWindow";

class WindowImpl final : public Window {
 public:
  // Main thread. `restore` is a saved state to put back; on_closed runs once when the window
  // has been destroyed; on_placed, when set, after a move or resize has ended.
  WindowImpl(std::shared_ptr<MainThread> main, Engine& engine, WindowAttributes attributes,
             std::optional<WindowState> restore, std::function<void()> on_closed,
             std::function<void()> on_placed = nullptr);
  ~WindowImpl() override;
  WindowImpl(const WindowImpl&) = delete;
  WindowImpl& operator=(const WindowImpl&) = delete;

  const std::string& label() const override { return attributes_.label; }
  Result<void> show() override;
  Result<void> focus() override;
  Result<void> set_decorations(bool on) override;
  Result<bool> is_full_screen() override;
  Result<void> set_full_screen(bool on) override;
  Result<bool> is_maximized() override;
  Result<bool> is_minimized() override;
  Result<void> minimize() override;
  Result<void> unminimize() override;
  Result<void> toggle_maximize() override;
  Result<void> close() override;
  Result<void> start_dragging() override;
  Result<Size> inner_size() override;
  Result<double> scale_factor() override;
  Result<void> set_resize_borders(bool on) override;
  Result<void> on_event(std::function<void(const WindowEvent&)> handler) override;
  Result<std::shared_ptr<View>> add_view(ViewSpec spec, Rect rect) override;
  Result<void> ask(Question question, std::function<void(bool)> answer) override;
  Result<void> show_notice(std::string text, std::chrono::milliseconds time) override;
  Result<void> fall_back_to_strip() override;

  // Main thread.
  bool alive() const { return hwnd_ != nullptr; }
  HWND hwnd() const { return hwnd_; }
  std::shared_ptr<View> find_view(std::string_view label) const;
  // The window commands by name ("minimize", "toggle_maximize", "close", "start_dragging",
  // "is_maximized", "set_drag_areas <areas>"), run in place: the title bar's channel calls them,
  // and so do the operations of those names. "is_maximized" answers true or false, the others
  // nothing.
  Result<std::optional<bool>> run_command(std::string_view name);
  // What the window-state facility keeps; any thread.
  WindowState state() const;
  Rgba background() const { return attributes_.background; }
  // Main thread, from the engine. A view's controller is wired: its child window, new or made
  // again, goes under the window's own parts; `all` when no view of the window is given up.
  void view_wired(bool all);
  // Main thread, from the engine. A view could not be made: the strip says so.
  void view_given_up();

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  template <typename F>
  auto on_main(F f) -> decltype(f());
  Result<void> command(std::string_view name);
  void emit(const WindowEvent& event);
  void apply_frame();
  void place_borders();
  // The question and the notice: above the views, following the window's size.
  void place_cards();
  void place_stand_in();
  void track_placement();
  void enter_full_screen();
  void leave_full_screen();
  void drag_from_press();
  double scale() const;

  std::shared_ptr<MainThread> main_;
  Engine& engine_;
  WindowAttributes attributes_;
  std::function<void()> on_closed_;
  std::function<void()> on_placed_;
  HWND hwnd_ = nullptr;
  HBRUSH brush_ = nullptr;
  UINT dpi_ = 96;
  bool start_maximized_ = false;
  bool decorations_ = false;
  bool resize_borders_ = true;
  bool full_screen_ = false;
  WINDOWPLACEMENT before_full_screen_{};
  std::unique_ptr<ResizeBorders> borders_;
  std::unique_ptr<QuestionCard> question_;
  std::uint64_t questions_ = 0;  // how many were asked
  std::unique_ptr<Notice> notice_;
  std::unique_ptr<StandIn> stand_in_;
  bool strip_for_good_ = false;  // the title bar's view is given up for the run
  std::vector<std::function<void(const WindowEvent&)>> handlers_;
  struct Child {
    std::shared_ptr<View> view;
    bool takes_focus;
  };
  std::vector<Child> views_;

  mutable std::mutex state_mu_;
  WindowState state_;
};

// Main thread: the window of a top-level handle this adapter made (a view's parent), or null
// for any other handle.
WindowImpl* window_of(HWND hwnd);

}  // namespace kesa::shell::win32
