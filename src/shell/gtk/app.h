// The application side of the adapter: the event loop, its set-up and exit, the windows, the
// deep-link intake and the hand-overs of later copies.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/deep_link_intake.h"
#include "shell/gtk/engine.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/single_instance.h"
#include "shell/gtk/window.h"
#include "shell/shell.h"

namespace kesa::shell::gtk {

class AppImpl final : public App {
 public:
  // Main thread, after GTK is up.
  AppImpl(Assembly assembly, Engine engine, std::unique_ptr<InstanceReceiver> receiver);
  ~AppImpl() override;
  AppImpl(const AppImpl&) = delete;
  AppImpl& operator=(const AppImpl&) = delete;

  Result<std::shared_ptr<Window>> make_window(WindowAttributes attributes) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::shared_ptr<View> view(std::string_view label) override;
  bool on_main_thread() override { return main_->is_current(); }
  void post(std::function<void()> task) override { main_->post(std::move(task)); }
  void post_and_wait(std::function<void()> task) override { main_->post_and_wait(task); }
  void exit(int code) override;
  Result<void> open_url(const std::string& url) override;
  bool mouse_button_down() override;
  std::optional<std::string> launch_deep_link() override;
  void on_deep_link(std::function<void(const std::vector<std::string>& links)> handler) override;
  int run() override;

 private:
  void take_hand_over(const HandOver& message);
  void window_closed();
  void finish(int code);
  void save_window_state();
  void watch_stop_signals();
  static gboolean on_stop_signal(gpointer data);
  static void on_notification_permissions(WebKitWebContext* context, gpointer data);

  Assembly assembly_;
  Engine engine_;
  std::shared_ptr<MainThread> main_;
  std::unique_ptr<InstanceReceiver> receiver_;
  std::vector<std::shared_ptr<WindowImpl>> windows_;  // main thread
  std::shared_ptr<WindowImpl> main_window_;           // the one whose state is kept

  DeepLinkIntake links_;

  std::vector<guint> signal_sources_;
  bool running_ = false;
  bool finished_ = false;
  int exit_code_ = 0;
};

}  // namespace kesa::shell::gtk
