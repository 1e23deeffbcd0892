// The application side of the adapter: the message loop, its set-up and exit, the windows and
// the deep-link intake.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/deep_link_intake.h"
#include "shell/shell.h"
#include "shell/win32/engine.h"
#include "shell/win32/main_thread.h"
#include "shell/win32/single_instance.h"
#include "shell/win32/window.h"

namespace kesa::shell::win32 {

class AppImpl final : public App {
 public:
  // Main thread; `main` was made on it, and so was the receiver of later copies' hand-overs.
  AppImpl(Assembly assembly, std::shared_ptr<MainThread> main, std::unique_ptr<Engine> engine,
          std::unique_ptr<InstanceReceiver> receiver);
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
  void release_web_engine() override;
  Result<void> open_url(const std::string& url) override;
  bool mouse_button_down() override;
  std::optional<std::string> launch_deep_link() override;
  void on_deep_link(std::function<void(const std::vector<std::string>& links)> handler) override;
  int run() override;

 private:
  // A later copy's command line.
  void take_hand_over(const HandOver& message);
  void window_closed();
  // A view the app cannot start without could not be made.
  void could_not_start(const std::string& why);
  void finish(int code);
  void save_window_state();

  Assembly assembly_;
  std::shared_ptr<MainThread> main_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<InstanceReceiver> receiver_;
  std::vector<std::shared_ptr<WindowImpl>> windows_;  // main thread
  std::shared_ptr<WindowImpl> main_window_;           // the one whose state is kept

  DeepLinkIntake deep_links_;

  bool running_ = false;
  bool finished_ = false;
  int exit_code_ = 0;
};

}  // namespace kesa::shell::win32
