// The WebView2 engine: the loader, one environment for both views (made again when the browser
// process dies), and the user-data folder inside the app's data folder.
// Before <windows.h>, whose VK_ macros would otherwise rewrite the port's own key names.
#include "shell/shell.h"
//
#include "shell/win32/engine.h"

#include <objbase.h>

#include <vector>

#include "shell/win32/webview2/loader.h"
#include "shell/win32/webview2/options.h"
#include "shell/win32/webview2/view.h"
#include "win/win.h"

namespace kesa::shell::win32 {
namespace {

using webview2::ComPtr;
using webview2::WebView;

class Environment : public std::enable_shared_from_this<Environment> {
 public:
  Environment(EngineSetup setup, webview2::Loader loader) : setup_(std::move(setup)), loader_(loader) {}

  // Main thread. Starts making the environment; its views are made once it is there.
  Result<void> start() {
    making_ = true;
    std::weak_ptr<Environment> weak = weak_from_this();
    auto done = webview2::handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [weak](HRESULT result, ICoreWebView2Environment* environment) {
          if (auto self = weak.lock()) self->made(result, environment);
        });
    // Cookies and the sign-in live in the data folder: beside Kesa.exe (the runtime's choice
    // when none is given) an update replacing the program's folder would delete them.
    std::wstring folder;
    if (setup_.data_folder) folder = (*setup_.data_folder / "webview2").wstring();
    const auto options = webview2::environment_options(kesa::win32::to_utf16(win::BROWSER_ARGUMENTS));
    const HRESULT hr = loader_.create_environment(nullptr, folder.empty() ? nullptr : folder.c_str(), options.Get(), done.Get());
    if (FAILED(hr)) {
      making_ = false;
      return fail(kesa::win32::error_text("couldn't start the WebView2 runtime", static_cast<DWORD>(hr)));
    }
    return ok();
  }

  Result<std::shared_ptr<View>> make_view(HWND parent, ViewSpec spec, Rect rect) {
    webview2::ViewContext context{
        .main = setup_.main,
        .files = setup_.local_files,
        .log = setup_.log,
        .browser_exited = [weak = weak_from_this()] {
          if (auto self = weak.lock()) self->browser_exited();
        },
    };
    auto view = std::make_shared<WebView>(std::move(context), parent, std::move(spec), rect);
    views_.push_back(view);
    if (environment_) view->make(environment_);
    return std::shared_ptr<View>(view);
  }

 private:
  void made(HRESULT result, ICoreWebView2Environment* environment) {
    making_ = false;
    if (FAILED(result) || environment == nullptr) {
      log("couldn't start the WebView2 runtime: " + std::to_string(static_cast<long>(result)));
      return;
    }
    environment_ = environment;
    std::erase_if(views_, [](const auto& v) { return v.expired(); });
    for (const auto& weak : views_) {
      if (auto view = weak.lock()) view->make(environment_);
    }
  }

  // Every view reports it; the first report makes the environment again, once.
  void browser_exited() {
    if (making_) return;
    log("the WebView2 browser process ended: making the views again");
    environment_.Reset();
    if (auto started = start(); !started) log(started.error());
  }

  void log(const std::string& line) const {
    if (setup_.log) setup_.log(line);
  }

  EngineSetup setup_;
  webview2::Loader loader_;
  ComPtr<ICoreWebView2Environment> environment_;
  std::vector<std::weak_ptr<WebView>> views_;
  bool making_ = false;
};

class WebView2Engine final : public Engine {
 public:
  explicit WebView2Engine(std::shared_ptr<Environment> environment) : environment_(std::move(environment)) {}
  Result<std::shared_ptr<View>> make_view(HWND parent, ViewSpec spec, Rect rect) override {
    return environment_->make_view(parent, std::move(spec), rect);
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
  auto environment = std::make_shared<Environment>(std::move(setup), *loader);
  if (auto started = environment->start(); !started) return std::unexpected(started.error());
  return std::unique_ptr<Engine>(std::make_unique<WebView2Engine>(std::move(environment)));
}

}  // namespace kesa::shell::win32
