#include "shell/win32/app.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

#include "base/panic.h"
#include "base/win32.h"
#include "main/browser.h"
#include "main/config.h"
#include "shell/win32/card_look.h"
#include "shell/win32/stand_in.h"

namespace kesa::shell::win32 {
namespace {

// The window whose size, position and maximised state outlive the process.
constexpr std::string_view KEPT_WINDOW = "main";

}  // namespace

AppImpl::AppImpl(Assembly assembly, std::shared_ptr<MainThread> main, std::unique_ptr<Engine> engine,
                 std::unique_ptr<InstanceReceiver> receiver)
    : assembly_(std::move(assembly)),
      main_(std::move(main)),
      engine_(std::move(engine)),
      receiver_(std::move(receiver)),
      deep_links_(assembly_.deep_link_schemes, assembly_.args) {
  // Hand-overs come through this thread's message loop, so they arrive on the main thread.
  if (receiver_) receiver_->start([this](HandOver message) { take_hand_over(message); });
  engine_->on_could_not_start([this](const std::string& why) { could_not_start(why); });
}

AppImpl::~AppImpl() {
  main_->stop();
  receiver_.reset();
  main_window_.reset();
  windows_.clear();
}

Result<std::shared_ptr<Window>> AppImpl::make_window(WindowAttributes attributes) {
  return main_->call<std::shared_ptr<Window>>([&]() -> Result<std::shared_ptr<Window>> {
    if (finished_) return fail("the app is exiting");
    if (window(attributes.label)) return fail("there is a window labelled " + attributes.label + " already");
    const bool kept = assembly_.keep_window_state && attributes.label == KEPT_WINDOW;
    std::optional<WindowState> restore;
    if (kept && assembly_.data_folder) {
      // What this build writes is tiny; anything else there (a folder, a huge file) is not
      // read, so it never holds up the window.
      const auto file = *assembly_.data_folder / WINDOW_STATE_FILE;
      std::error_code ec;
      const bool small =
          std::filesystem::is_regular_file(file, ec) && std::filesystem::file_size(file, ec) <= WINDOW_STATE_MAX_SIZE;
      if (small && !ec) restore = load_window_state_file(file);
    }
    auto window = std::make_shared<WindowImpl>(
        main_, *engine_, std::move(attributes), restore, [this] { window_closed(); },
        kept ? std::function<void()>([this] { save_window_state(); }) : nullptr);
    if (!window->alive()) return fail(kesa::win32::error_text("couldn't make the window"));
    windows_.push_back(window);
    if (kept) main_window_ = window;
    return std::shared_ptr<Window>(window);
  });
}

std::shared_ptr<Window> AppImpl::window(std::string_view label) {
  std::shared_ptr<Window> found;
  main_->post_and_wait([&] {
    for (const auto& w : windows_) {
      if (w->alive() && w->label() == label) found = w;
    }
  });
  return found;
}

std::shared_ptr<View> AppImpl::view(std::string_view label) {
  std::shared_ptr<View> found;
  main_->post_and_wait([&] {
    for (const auto& w : windows_) {
      if (!w->alive()) continue;
      if (auto v = w->find_view(label)) found = v;
    }
  });
  return found;
}

void AppImpl::exit(int code) {
  main_->post([this, code] { finish(code); });
}

void AppImpl::release_web_engine() {
  main_->post_and_wait([this] { engine_->shut_down(); });
}

// As when the shell cannot be built: the line, the site's download page, exit code 0, and no
// window left on screen.
void AppImpl::could_not_start(const std::string& why) {
  if (finished_) return;
  finished_ = true;
  exit_code_ = 0;
  if (assembly_.log) assembly_.log("couldn't start: " + why);
  main::open_in_default_browser(std::string(config::SITE_ORIGIN) + "/download?app=failed");
  for (const auto& w : windows_) {
    if (w->alive()) ShowWindow(w->hwnd(), SW_HIDE);
  }
  if (running_) PostQuitMessage(0);
}

Result<void> AppImpl::open_url(const std::string& url) {
  main::open_in_default_browser(url);
  return ok();
}

bool AppImpl::mouse_button_down() {
  return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0 || (GetAsyncKeyState(VK_RBUTTON) & 0x8000) != 0;
}

std::optional<std::string> AppImpl::launch_deep_link() { return deep_links_.held(); }

void AppImpl::on_deep_link(std::function<void(const std::vector<std::string>& links)> handler) {
  deep_links_.on_link(std::move(handler));
}

// A deep link in the command line goes to the handler first, then the hand-over itself.
void AppImpl::take_hand_over(const HandOver& message) {
  if (finished_) return;
  deep_links_.take(message.args);
  if (assembly_.on_second_instance) assembly_.on_second_instance(message.args, message.cwd);
}

void AppImpl::window_closed() {
  for (const auto& w : windows_) {
    if (w->alive()) return;
  }
  if (assembly_.on_run_event) assembly_.on_run_event(*this, RunEvent::ExitRequested);
  finish(0);
}

void AppImpl::save_window_state() {
  if (!main_window_ || !assembly_.data_folder) return;
  // A failure only costs the next start its remembered place.
  (void)save_window_state_file(*assembly_.data_folder / WINDOW_STATE_FILE, main_window_->state());
}

void AppImpl::finish(int code) {
  if (finished_) return;
  finished_ = true;
  exit_code_ = code;
  save_window_state();
  if (assembly_.on_run_event) assembly_.on_run_event(*this, RunEvent::Exit);
  if (running_) PostQuitMessage(code);
}

int AppImpl::run() {
  if (!main_->is_current()) panic("the event loop must run on the thread that built the shell");
  if (assembly_.set_up) {
    if (auto r = assembly_.set_up(*this); !r) panic("set-up failed: " + r.error());
  }
  if (assembly_.on_run_event) assembly_.on_run_event(*this, RunEvent::Ready);
  running_ = true;
  if (!finished_) {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (stand_in_message(msg) || card_message(msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  running_ = false;
  // The process ends after this: never with the browser process still holding the data folder.
  engine_->shut_down();
  main_->stop();
  return exit_code_;
}

}  // namespace kesa::shell::win32
