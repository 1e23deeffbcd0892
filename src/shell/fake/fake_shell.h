// An in-memory adapter of the shell port for tests. It records every call in order, lets a
// test fire window, view and controller events, and runs a real main-thread task queue on a
// thread of its own, so "run on the main thread and wait" behaves as it does in GTK.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "shell/shell.h"

namespace kesa::shell::fake {

class FakeApp;

// Operations named here fail with "fake: {name} failed" until healed. Names are the method
// names of the port ("inner_size", "navigate", "user_agent", ...).
class Failures {
 public:
  void set(const std::string& name, bool failing = true);
  bool failing(const std::string& name) const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> names_;
};

class FakeController final : public Controller {
 public:
  explicit FakeController(FakeApp& app, std::string label) : app_(app), label_(std::move(label)) {}
  Result<std::string> user_agent() override;
  Result<void> set_user_agent(const std::string& user_agent) override;
  Result<void> set_default_context_menus_enabled(bool on) override;
  Result<void> set_status_bar_enabled(bool on) override;
  Result<void> set_browser_accelerator_keys_enabled(bool on) override;
  Result<void> set_pinch_zoom_enabled(bool on) override;
  Result<void> set_swipe_navigation_enabled(bool on) override;
  Result<void> add_navigation_completed(std::function<void(const NavigationCompleted&)> handler) override;
  Result<void> add_accelerator_key_pressed(std::function<void(AcceleratorKeyEvent&)> handler) override;
  Result<void> add_got_focus(std::function<void()> handler) override;

  Failures failures;
  // Read on the main thread or after the hook ran.
  std::string agent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
  std::map<std::string, bool> settings;
  std::vector<std::function<void(const NavigationCompleted&)>> completed_handlers;
  std::vector<std::function<void(AcceleratorKeyEvent&)>> key_handlers;
  std::vector<std::function<void()>> focus_handlers;

 private:
  Result<void> setting(const std::string& name, bool on);
  FakeApp& app_;
  std::string label_;
};

class FakeView final : public View {
 public:
  FakeView(FakeApp& app, ViewSpec spec, Rect rect);
  const std::string& label() const override { return spec_.label; }
  Result<Rect> bounds() override;
  Result<void> set_bounds(Rect rect) override;
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> focus() override;
  Result<void> show_not_responding() override;
  Result<void> navigate(const std::string& url) override;
  void eval(std::string script) override;
  Result<std::string> url() override;
  Result<void> with_controller(std::function<void(Controller&)> hook) override;

  // Test side: each runs on the fake main thread and waits.
  bool fire_navigation(const std::string& url);  // the view's answer
  // A navigation of a frame the engine does not name; the view's answer (true without a handler).
  bool fire_frame_navigation(const std::string& url, bool user_gesture);
  // A message of the view's own script world, as the app's overlay sends it.
  void fire_app_message(const std::string& message);
  void fire_new_window(const std::string& url);
  void fire_page_load(PageLoad load, const std::string& url);
  void fire_navigation_completed(NavigationCompleted args);
  bool fire_key(KeyEventKind kind, std::uint32_t key, PhysicalKeyStatus status);  // handled?
  void fire_got_focus();

  const ViewSpec& spec() const { return spec_; }
  Rect rect();
  bool visible();
  std::vector<std::string> scripts();  // every eval, in order
  FakeController& controller() { return controller_; }
  Failures failures;
  // What the view's page address is; navigate() sets it when the navigation is allowed.
  void set_current_url(const std::string& url);

 private:
  FakeApp& app_;
  ViewSpec spec_;
  FakeController controller_;
  std::mutex mu_;
  Rect rect_;
  bool visible_ = true;
  std::string url_;
  std::vector<std::string> scripts_;
};

class FakeWindow final : public Window {
 public:
  FakeWindow(FakeApp& app, WindowAttributes attributes);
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
  Result<void> fall_back_to_strip() override;
  Result<void> ask(Question question, std::function<void(bool)> answer) override;
  Result<void> show_notice(std::string text, std::chrono::milliseconds time) override;
  Result<void> on_event(std::function<void(const WindowEvent&)> handler) override;
  Result<std::shared_ptr<View>> add_view(ViewSpec spec, Rect rect) override;

  // Test side. The question shown, if any, and a press on one of its buttons (on the main
  // thread, waits; false when none is shown).
  std::optional<Question> question();
  bool press(bool accept);
  // The last notice shown, with its time.
  std::optional<std::pair<std::string, std::chrono::milliseconds>> notice();
  // State setters change what the queries answer without firing events.
  void set_size(Size size);
  void set_scale(double scale);
  void set_maximized(bool on);
  void set_full(bool on);
  void fire_event(WindowEvent event);  // on the main thread, waits
  bool visible();
  bool resize_borders();
  const WindowAttributes& attributes() const { return attributes_; }
  Failures failures;

 private:
  Result<void> op(const std::string& name, const std::string& detail = "");
  FakeApp& app_;
  WindowAttributes attributes_;
  std::mutex mu_;
  Size size_;
  double scale_ = 1.0;
  bool visible_ = false, full_ = false, max_ = false, min_ = false, decorations_ = false;
  bool resize_borders_ = true;
  std::vector<std::function<void(const WindowEvent&)>> handlers_;
  std::optional<Question> question_;
  std::function<void(bool)> answer_;
  std::optional<std::pair<std::string, std::chrono::milliseconds>> notice_;
};

class FakeApp final : public App {
 public:
  FakeApp();
  ~FakeApp() override;
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;

  Result<std::shared_ptr<Window>> make_window(WindowAttributes attributes) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::shared_ptr<View> view(std::string_view label) override;
  bool on_main_thread() override;
  void post(std::function<void()> task) override;
  void post_and_wait(std::function<void()> task) override;
  void exit(int code) override;
  Result<void> open_url(const std::string& url) override;
  bool mouse_button_down() override;
  std::optional<std::string> launch_deep_link() override;
  void on_deep_link(std::function<void(const std::vector<std::string>& links)> handler) override;
  int run() override;

  // ---- Test side ----
  std::shared_ptr<FakeWindow> fake_window(std::string_view label);
  std::shared_ptr<FakeView> fake_view(std::string_view label);
  // Every call made through the port, in order, as "{label}.{operation}[ {detail}]".
  std::vector<std::string> calls();
  void clear_calls();
  std::size_t count(std::string_view call_prefix);
  // Waits (bounded, in real time) until pred holds; re-checked after every call and task.
  bool wait_until(const std::function<bool()>& pred,
                  std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Runs everything posted so far.
  void drain();
  std::vector<std::string> opened_urls();
  std::optional<int> exit_code();
  void set_mouse_button_down(bool down);
  void set_launch_deep_link(std::optional<std::string> link);
  void deliver_deep_links(const std::vector<std::string>& links);  // on the main thread
  Failures failures;

  void record(std::string call);
  void adopt(std::shared_ptr<FakeView> view);

 private:
  void loop();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::string> calls_;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
  std::vector<std::shared_ptr<FakeView>> views_;
  std::vector<std::string> opened_;
  std::optional<int> exit_code_;
  bool mouse_down_ = false;
  std::optional<std::string> launch_link_;
  std::function<void(const std::vector<std::string>&)> deep_link_handler_;
  std::thread::id main_id_;
  std::thread thread_;
};

}  // namespace kesa::shell::fake
