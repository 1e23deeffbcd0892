// One top-level window: undecorated (an empty client-side title bar keeps the resize edges),
// dark, opaque, with a plane that holds its views at physical rectangles.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "bar/drag_areas.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/engine.h"
#include "shell/gtk/gobject.h"
#include "shell/gtk/idle_inhibit.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/notice.h"
#include "shell/gtk/question_card.h"
#include "shell/gtk/stand_in.h"
#include "shell/gtk/view.h"
#include "shell/gtk/window_menu.h"
#include "shell/window_state.h"
#include "shell/shell.h"

namespace kesa::shell::gtk {

class WindowImpl final : public Window {
 public:
  // Main thread. `restore` is a saved state to put back; on_closed runs once when the window
  // has been destroyed; on_placed, when set, shortly after a move or resize has ended.
  WindowImpl(std::shared_ptr<MainThread> main, const Engine& engine, WindowAttributes attributes,
             std::optional<WindowState> restore, ViewImpl::Options view_options, std::function<void()> on_closed,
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
  Result<void> fall_back_to_strip() override;
  Result<void> ask(Question question, std::function<void(bool)> answer) override;
  Result<void> show_notice(std::string text, std::chrono::milliseconds time) override;

  // Main thread.
  bool alive() const { return alive_; }
  int scale() const;
  GtkWidget* plane() const { return plane_; }
  Result<BridgeAnswer> run_command(std::string_view command);
  std::shared_ptr<ViewImpl> find_view(std::string_view label) const;
  // A view's page has answered from the network (or failed): views held behind it load now.
  void page_answered();
  // A view's page has committed (shown from now on) or finished loading.
  void page_shown(const ViewImpl& view, const std::string& uri, bool finished);
  // What the window-state facility keeps; any thread.
  WindowState state() const;
  // Main thread: a later copy's launcher token (empty: it had none), spent by the window's
  // next focus.
  void accept_activation_token(const std::string& token);
  // Main thread: the user clicked one of the site's notifications; the service's token (empty:
  // it sent none) lets the desktop give the window the focus.
  void present_with(const std::string& token);

 private:
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer);
  static void on_scale(GObject*, GParamSpec*, gpointer);
  static void on_active(GObject*, GParamSpec*, gpointer);
  static void on_destroy(GtkWidget*, gpointer);
  static gboolean on_strip_over(gpointer);
  static gboolean on_placed_due(gpointer);
  void placed();
  static gboolean on_screen_over(gpointer);
  void stop_stand_in();
  // Main thread: the question and the notice follow the window's size, and go with it.
  void place_cards();
  void drop_cards();

  template <typename F>
  auto on_main(F f) -> decltype(f());
  Result<void> command(std::string_view name);
  void emit(const WindowEvent& event);
  void track_normal_geometry();
  void give_size_back();
  void apply_minimum();
  void reask_state();
  void keep_awake();
  static void on_audio(GObject*, GParamSpec*, gpointer);
  static void on_mapping(GtkWidget*, gpointer);
  void apply_decorations(bool on);
  void drag_from_pointer();
  static gboolean on_drag_watch(gpointer);
  static gboolean on_bar_press(GtkWidget*, GdkEventButton*, gpointer);
  void stop_drag_watch();
  Size physical_inner_size() const;

  std::shared_ptr<MainThread> main_;
  const Engine& engine_;
  WindowAttributes attributes_;
  ViewImpl::Options view_options_;
  std::function<void()> on_closed_;
  std::function<void()> on_placed_;
  guint placed_timer_ = 0;
  GObjectPtr<GtkWindow> window_;
  GtkWidget* plane_ = nullptr;  // owned by the window
  bool alive_ = true;
  bool decorations_ = true;
  bool resize_borders_ = true;
  // A press on a maximised window waits for the pointer to move before the window leaves its
  // maximised state, so a double click still restores it.
  guint drag_watch_ = 0;
  int drag_x_ = 0, drag_y_ = 0;
  // Where the title bar's page says a press moves the window.
  std::vector<bar::DragArea> drag_areas_;
  GdkWindowState gdk_state_ = GdkWindowState{};
  bool wayland_ = false;
  struct HandOverFocus {
    std::string token;
    bool spent = false;
  };
  std::optional<HandOverFocus> hand_over_;
  IdleInhibit idle_;
  std::unique_ptr<WindowMenu> menu_;
  // The app maximised the window itself (a tile looks maximised to GTK 3 on sway).
  bool asked_maximized_ = false;
  // The present state is to be asked for again once the minimum has come down.
  bool reask_state_ = false;
  // Until then a size other than the one asked for after full screen is not the user's.
  gint64 size_back_until_ = 0;
  // Full screen as last seen, by a configure or a state event.
  bool full_screen_ = false;
  Size last_size_;
  std::vector<std::function<void(const WindowEvent&)>> handlers_;
  std::vector<std::shared_ptr<ViewImpl>> views_;
  std::unique_ptr<StandIn> stand_in_;
  std::unique_ptr<QuestionCard> question_;
  std::uint64_t questions_ = 0;  // how many were asked
  std::unique_ptr<Notice> notice_;
  std::string first_screen_;  // the site view's first page, shown by the stand-in meanwhile
  guint strip_timer_ = 0;
  guint screen_timer_ = 0;
  bool strip_for_good_ = false;  // the title bar's view was given up

  mutable std::mutex state_mu_;
  WindowState state_;
};

}  // namespace kesa::shell::gtk
