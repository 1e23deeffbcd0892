// What the window needs of a web engine: views made as child windows of its own. Two engines
// implement it: WebView2 (webview2/) and, in test-hook builds, native stand-ins that record
// what they are asked (stand_in_views.cpp).
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "shell/win32/main_thread.h"

namespace kesa::shell::win32 {

struct EngineSetup {
  std::shared_ptr<MainThread> main;
  // The engine's own data (cookies, the sign-in) live in a folder inside it.
  std::optional<std::filesystem::path> data_folder;
  // The local pages by path ("bar.html"), served on the local origin.
  std::function<std::string_view(std::string_view path)> local_files;
  // Lines for the app's log; any thread.
  std::function<void(const std::string& line)> log;
  std::chrono::milliseconds navigation_timeout{std::chrono::seconds(30)};
  // The user's kept answer to the site's notification request (Assembly::site_notifications).
  std::function<std::optional<bool>()> site_notifications;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Main thread. A child view of `parent`, at `rect` in physical pixels of the parent's client
  // area. The View's calls may come from any thread (it runs them on `main`).
  virtual Result<std::shared_ptr<View>> make_view(HWND parent, ViewSpec spec, Rect rect) = 0;
  // Main thread. `parent` has moved: what the views draw outside themselves (drop-downs, date
  // pickers, input-method windows) follows it.
  virtual void parent_moved(HWND) {}
  // Main thread. `parent` has left full screen: a page element still in full screen leaves it.
  virtual void full_screen_left(HWND) {}
  // Main thread. The views of `parent` close, before it goes.
  virtual void close_views(HWND) {}
  // Main thread. The views of `parent` that could not be made are made again.
  virtual void make_failed_again(HWND) {}
  // Main thread. Every view closes and the engine lets go of its data folder, waiting a bounded
  // time for its processes to end: before the process ends or an installer replaces the program.
  virtual void shut_down() {}
  // Main thread. Where a view the app cannot start without could not be made (the reason in one
  // line); set once, before the loop runs.
  virtual void on_could_not_start(std::function<void(const std::string& why)>) {}
};

// Main thread. The WebView2 runtime's engine; fails with one line naming what is missing when
// the loader or the runtime is not there, before any window exists.
Result<std::unique_ptr<Engine>> start_webview2(EngineSetup setup);

#ifdef KESA_TEST_HOOKS
// Main thread. Each view a native child window that draws its label and the address it was
// last asked to show, and logs "stand-in <label>: <address>".
Result<std::unique_ptr<Engine>> start_stand_ins(EngineSetup setup);
#endif

}  // namespace kesa::shell::win32
