// The WebView2 engine: the loader, one environment for both views (made again when the browser
// process dies, once that has let go of the data folder), and the user-data folder inside the
// app's data folder. A creation that fails is tried again once; then the window's own strip
// says so, or, for the site's view at start, the start fails as without a runtime.
// Before <windows.h>, whose VK_ macros would otherwise rewrite the port's own key names.
#include "shell/shell.h"
//
#include "shell/win32/engine.h"

#include <objbase.h>

#include <vector>

#include "shell/win32/timers.h"
#include "shell/win32/webview2/failures.h"
#include "shell/win32/webview2/loader.h"
#include "shell/win32/webview2/options.h"
#include "shell/win32/webview2/view.h"
#include "shell/win32/window.h"
#include "win/win.h"

namespace kesa::shell::win32 {
namespace {

using webview2::AfterMakeFailed;
using webview2::ComPtr;
using webview2::WebView;

// How long a failed creation waits before its one more try.
constexpr std::chrono::milliseconds RETRY_AFTER{500};
// How long the browser process may take to end and let go of the data folder.
constexpr std::chrono::seconds RELEASE_BOUND{10};
// An older runtime does not say when it has: this long, then.
constexpr std::chrono::seconds RELEASE_UNSAID{2};

class Environment : public std::enable_shared_from_this<Environment> {
 public:
  Environment(EngineSetup setup, webview2::Loader loader) : setup_(std::move(setup)), loader_(loader) {}

  Result<std::shared_ptr<View>> make_view(HWND parent, ViewSpec spec, Rect rect) {
    auto weak = weak_from_this();
    webview2::ViewContext context{
        .main = setup_.main,
        .files = setup_.local_files,
        .log = setup_.log,
        .browser_exited = [weak] {
          if (auto self = weak.lock()) self->browser_exited();
        },
        .make_failed = [weak](WebView& view, HRESULT result) {
          if (auto self = weak.lock()) self->view_failed(view, result);
        },
        .wired = [weak](WebView& view) {
          if (auto self = weak.lock()) self->view_wired(view);
        },
        .navigation_timeout = setup_.navigation_timeout,
        .site_notifications = setup_.site_notifications,
        .make_again = [weak](WebView& view) {
          if (auto self = weak.lock(); self && self->environment_ && self->state_ == State::Ready) {
            view.make(self->environment_);
          }
        },
    };
    auto view = std::make_shared<WebView>(std::move(context), parent, std::move(spec), rect);
    views_.push_back(view);
    if (environment_) {
      view->make(environment_);
    } else if (state_ == State::None) {
      // The window's colour under both views from their first frame: the runtime reads it
      // when the environment is made.
      if (WindowImpl* window = window_of(parent)) colour_ = window->background();
      start();
    } else if (state_ == State::GivenUp) {
      give_up(*view);
    }
    return std::shared_ptr<View>(view);
  }

  void parent_moved(HWND parent) {
    for (const auto& view : live()) {
      if (view->parent() == parent) view->parent_moved();
    }
  }

  void full_screen_left(HWND parent) {
    for (const auto& view : live()) {
      if (view->parent() == parent) view->window_left_full_screen();
    }
  }

  void close_views(HWND parent) {
    for (const auto& view : live()) {
      if (view->parent() == parent) view->close();
    }
  }

  void make_failed_again(HWND parent) {
    std::vector<std::shared_ptr<WebView>> again;
    for (const auto& view : live()) {
      if (view->parent() == parent && view->given_up()) again.push_back(view);
    }
    if (again.empty()) return;
    log("making the web views again");
    for (const auto& view : again) view->set_given_up(false);
    if (environment_) {
      for (const auto& view : again) view->make(environment_);
    } else if (state_ == State::GivenUp) {
      failures_ = 0;
      start();
    }
  }

  void shut_down() {
    // Nothing made yet (an installer started before the window): a failed start of it leaves
    // the views to be made as ever.
    if (state_ == State::Closed || (state_ == State::None && views_.empty())) return;
    const bool running = environment_ || released_ < generation_;
    state_ = State::Closed;
    ++attempt_;  // an environment still being made is not waited for
    for (const auto& view : live()) view->close();
    if (!running) return;
    const auto gone = [this] { return released_ >= generation_; };
    if (watched_ >= generation_) {
      if (!pump_until(gone, RELEASE_BOUND)) log("the WebView2 browser process didn't end in time");
    } else {
      pump_until([] { return false; }, RELEASE_UNSAID);
    }
    environment_.Reset();
    retiring_.Reset();
  }

  void on_could_not_start(std::function<void(const std::string&)> handler) { could_not_start_ = std::move(handler); }

 private:
  enum class State {
    None,       // nothing made yet
    Making,     // the environment is on its way
    Retrying,   // it could not be made: once more after a short wait
    Ready,      // the environment is there
    Releasing,  // the browser process ended: waiting for it to let go of the data folder
    GivenUp,    // could not be made; the strip offers a Reload
    Closed,     // shut down
  };

  std::vector<std::shared_ptr<WebView>> live() {
    std::erase_if(views_, [](const auto& v) { return v.expired(); });
    std::vector<std::shared_ptr<WebView>> out;
    for (const auto& weak : views_) {
      if (auto view = weak.lock(); view && !view->closed()) out.push_back(view);
    }
    return out;
  }

  bool site_never_shown() {
    for (const auto& view : live()) {
      if (!view->is_bar() && !view->shown_before()) return true;
    }
    return false;
  }

  // Main thread. Starts making the environment; its views are made once it is there.
  void start() {
    state_ = State::Making;
    retiring_.Reset();
    const unsigned attempt = ++attempt_;
    SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR",
                            kesa::win32::to_utf16(webview2::background_colour_value(colour_)).c_str());
    std::weak_ptr<Environment> weak = weak_from_this();
    auto done = webview2::handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [weak, attempt](HRESULT result, ICoreWebView2Environment* environment) {
          auto self = weak.lock();
          if (self && self->attempt_ == attempt) self->made(result, environment);
        });
    // Cookies and the sign-in live in the data folder: beside Kesa.exe (the runtime's choice
    // when none is given) an update replacing the program's folder would delete them.
    std::wstring folder;
    if (setup_.data_folder) folder = (*setup_.data_folder / "webview2").wstring();
    const auto options = webview2::environment_options(kesa::win32::to_utf16(win::BROWSER_ARGUMENTS));
    const HRESULT hr = loader_.create_environment(nullptr, folder.empty() ? nullptr : folder.c_str(), options.Get(), done.Get());
    if (FAILED(hr)) made(hr, nullptr);
  }

  void made(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || environment == nullptr) {
      environment_failed(FAILED(result) ? result : E_POINTER);
      return;
    }
    failures_ = 0;
    state_ = State::Ready;
    environment_ = environment;
    const unsigned generation = ++generation_;
    ComPtr<ICoreWebView2Environment5> exits;
    if (SUCCEEDED(environment_.As(&exits))) {
      EventRegistrationToken token{};
      const HRESULT hr = exits->add_BrowserProcessExited(
          webview2::handler<ICoreWebView2BrowserProcessExitedEventHandler>(
              [weak = weak_from_this(), generation](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
                if (auto self = weak.lock()) self->released(generation);
              })
              .Get(),
          &token);
      if (SUCCEEDED(hr)) watched_ = generation;
    }
    for (const auto& view : live()) {
      if (!view->given_up()) view->make(environment_);
    }
  }

  void environment_failed(HRESULT result) {
    ++failures_;
    const std::string why = "couldn't start the WebView2 runtime: " + webview2::make_failure_text(result);
    switch (webview2::after_make_failed(failures_, site_never_shown())) {
      case AfterMakeFailed::TryAgain:
        log(why + ": trying again");
        state_ = State::Retrying;
        timers_.after(RETRY_AFTER, [weak = weak_from_this()] {
          if (auto self = weak.lock(); self && self->state_ == State::Retrying) self->start();
        });
        return;
      case AfterMakeFailed::CouldNotStart:
        state_ = State::GivenUp;
        if (could_not_start_) could_not_start_(why);
        return;
      case AfterMakeFailed::Strip:
        state_ = State::GivenUp;
        log(why);
        for (const auto& view : live()) give_up(*view);
        return;
    }
  }

  void view_failed(WebView& view, HRESULT result) {
    const std::string why = "couldn't make the web view " + view.label() + ": " + webview2::make_failure_text(result);
    switch (webview2::after_make_failed(view.failures(), !view.is_bar() && !view.shown_before())) {
      case AfterMakeFailed::TryAgain:
        log(why + ": trying again");
        timers_.after(RETRY_AFTER, [weak = weak_from_this(), target = std::weak_ptr<WebView>(view.shared_from_this())] {
          auto self = weak.lock();
          auto again = target.lock();
          // Made again meanwhile with a new environment, or closed: nothing to do here.
          if (self && again && self->environment_ && self->state_ == State::Ready) again->make(self->environment_);
        });
        return;
      case AfterMakeFailed::CouldNotStart:
        if (could_not_start_) could_not_start_(why);
        return;
      case AfterMakeFailed::Strip:
        log(why);
        give_up(view);
        return;
    }
  }

  void give_up(WebView& view) {
    view.set_given_up(true);
    if (WindowImpl* window = window_of(view.parent())) window->view_given_up();
  }

  void view_wired(WebView& view) {
    bool all = true;
    for (const auto& other : live()) {
      if (other->parent() == view.parent() && other->given_up()) all = false;
    }
    if (WindowImpl* window = window_of(view.parent())) window->view_wired(all);
  }

  // Every view reports it; the first report closes them all and waits for the browser process
  // to let go of the data folder before the environment is made again.
  void browser_exited() {
    if (state_ != State::Ready) return;
    log("the WebView2 browser process ended: making the views again");
    state_ = State::Releasing;
    for (const auto& view : live()) view->drop();
    // Kept until then: its event says when.
    retiring_ = environment_;
    environment_.Reset();
    const unsigned generation = generation_;
    if (released_ >= generation) {
      start();
      return;
    }
    timers_.after(watched_ >= generation ? RELEASE_BOUND : RELEASE_UNSAID, [weak = weak_from_this(), generation] {
      auto self = weak.lock();
      if (!self || self->state_ != State::Releasing || self->generation_ != generation) return;
      if (self->watched_ >= generation) self->log("the WebView2 browser process didn't end in time");
      self->start();
    });
  }

  void released(unsigned generation) {
    if (generation > released_) released_ = generation;
    if (state_ == State::Releasing && generation == generation_) start();
  }

  void log(const std::string& line) const {
    if (setup_.log) setup_.log(line);
  }

  EngineSetup setup_;
  webview2::Loader loader_;
  Timers timers_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Environment> retiring_;  // its browser process ended; not yet let go
  std::vector<std::weak_ptr<WebView>> views_;
  std::function<void(const std::string&)> could_not_start_;
  Rgba colour_;
  State state_ = State::None;
  unsigned attempt_ = 0;     // of making the environment: a completion of an earlier one is dropped
  int failures_ = 0;         // of making the environment, in a row
  unsigned generation_ = 0;  // environments made so far
  unsigned watched_ = 0;     // the newest that tells of its browser process's end
  unsigned released_ = 0;    // the newest whose browser process has ended
};

class WebView2Engine final : public Engine {
 public:
  explicit WebView2Engine(std::shared_ptr<Environment> environment) : environment_(std::move(environment)) {}
  Result<std::shared_ptr<View>> make_view(HWND parent, ViewSpec spec, Rect rect) override {
    return environment_->make_view(parent, std::move(spec), rect);
  }
  void parent_moved(HWND parent) override { environment_->parent_moved(parent); }
  void close_views(HWND parent) override { environment_->close_views(parent); }
  void full_screen_left(HWND parent) override { environment_->full_screen_left(parent); }
  void make_failed_again(HWND parent) override { environment_->make_failed_again(parent); }
  void shut_down() override { environment_->shut_down(); }
  void on_could_not_start(std::function<void(const std::string&)> handler) override {
    environment_->on_could_not_start(std::move(handler));
  }

 private:
  std::shared_ptr<Environment> environment_;
};

}  // namespace

Result<std::unique_ptr<Engine>> start_webview2(EngineSetup setup) {
  auto loader = webview2::load_loader();
  if (!loader) return std::unexpected(loader.error());
  if (auto runtime = webview2::installed_runtime(*loader); !runtime) return std::unexpected(runtime.error());
  // The runtime calls back on this thread, through its message loop.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return fail(kesa::win32::error_text("couldn't start COM", static_cast<DWORD>(com)));
  // The environment is made with the first view, when the window's colour is known.
  auto environment = std::make_shared<Environment>(std::move(setup), *loader);
  return std::unique_ptr<Engine>(std::make_unique<WebView2Engine>(std::move(environment)));
}

}  // namespace kesa::shell::win32
