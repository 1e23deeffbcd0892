// The shell port: the one narrow interface between the portable core and a desktop with
// embedded web views. Adapters: shell/gtk (GTK 3 + WebKitGTK) and shell/fake (tests).
//
// Threads. Window, View and App calls may be made from any thread: an adapter runs them on
// its main thread, posting them and waiting for the answer when called from elsewhere, and
// in place when called on the main thread. Handlers given to the shell (navigation,
// new window, page load, window events, controller events, hooks) are called on the main
// thread and must not wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kesa::shell {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Physical pixels of the window's client area.
struct Size {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
struct Rect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Logical pixels.
struct LogicalSize {
  double width = 0, height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct WindowAttributes {
  std::string label;
  std::string title;
  LogicalSize inner_size;
  LogicalSize min_inner_size;
  bool centred = true;
  bool visible = false;
  bool decorations = false;
  bool shadow = true;
  bool dark_theme = true;
  Rgba background;
  // When set, the shell draws from the first frame a title strip of this many logical pixels
  // with working window buttons, and the first screen's mark below it, until the views
  // labelled like the title bar and the site have painted their own pages.
  std::optional<std::uint32_t> stand_in_strip;
};

struct WindowEvent {
  enum class Kind { Resized, ScaleFactorChanged, Focused };
  Kind kind = Kind::Resized;
  bool focused = false;  // for Focused
};

// ---- The web engine's controller surface, modelled on the Windows engine's names ----

struct NavigationCompleted {
  bool is_success = false;
  // The Windows engine's web error status numbers (cannot connect 12, timeout 7, ...).
  std::int32_t web_error_status = 0;
  // The address the navigation was for; on a failure, the one that failed (the view itself is
  // back on the last page that loaded by then).
  std::string uri;
};

enum class KeyEventKind { KeyDown, KeyUp, SystemKeyDown, SystemKeyUp };

struct PhysicalKeyStatus {
  std::uint32_t repeat_count = 1;
  bool is_extended_key = false;
  bool is_menu_key_down = false;  // Alt is held
  bool was_key_down = false;      // auto-repeat
  bool is_key_released = false;
};

class AcceleratorKeyEvent {
 public:
  virtual ~AcceleratorKeyEvent() = default;
  virtual Result<KeyEventKind> kind() const = 0;
  virtual Result<std::uint32_t> virtual_key() const = 0;
  virtual Result<PhysicalKeyStatus> physical_key_status() const = 0;
  // Handled keys reach neither the page nor the engine.
  virtual void set_handled(bool handled) = 0;
};

// A key event whose every read answers: what both adapters hand the handlers.
class KeyEvent final : public AcceleratorKeyEvent {
 public:
  KeyEvent(KeyEventKind kind, std::uint32_t key, PhysicalKeyStatus status) : kind_(kind), key_(key), status_(status) {}
  Result<KeyEventKind> kind() const override { return kind_; }
  Result<std::uint32_t> virtual_key() const override { return key_; }
  Result<PhysicalKeyStatus> physical_key_status() const override { return status_; }
  void set_handled(bool handled) override { handled_ = handled; }
  bool handled() const { return handled_; }

 private:
  KeyEventKind kind_;
  std::uint32_t key_;
  PhysicalKeyStatus status_;
  bool handled_ = false;
};

// Windows' virtual keys. Where <windows.h> is in, its macros of the same names and values
// stand for these.
#ifndef VK_RETURN
inline constexpr std::uint32_t VK_RETURN = 0x0D;
#endif
#ifndef VK_F11
inline constexpr std::uint32_t VK_F11 = 0x7A;
#endif

// What the hooks program against. A setting the engine lacks answers "not available".
class Controller {
 public:
  virtual ~Controller() = default;
  virtual Result<std::string> user_agent() = 0;
  virtual Result<void> set_user_agent(const std::string& user_agent) = 0;
  virtual Result<void> set_default_context_menus_enabled(bool on) = 0;
  virtual Result<void> set_status_bar_enabled(bool on) = 0;
  virtual Result<void> set_browser_accelerator_keys_enabled(bool on) = 0;
  virtual Result<void> set_pinch_zoom_enabled(bool on) = 0;
  virtual Result<void> set_swipe_navigation_enabled(bool on) = 0;
  virtual Result<void> add_navigation_completed(std::function<void(const NavigationCompleted&)> handler) = 0;
  virtual Result<void> add_accelerator_key_pressed(std::function<void(AcceleratorKeyEvent&)> handler) = 0;
  virtual Result<void> add_got_focus(std::function<void()> handler) = 0;
};

// ---- Views ----

// Where a view's init script and evals run: among the page's own scripts, or in a script world
// of the app's own, which sees the same document but shares no object with the page's scripts.
enum class ScriptWorld { Page, App };

// An engine without script worlds gives an App-world init script no channel of its own. Where
// the adapter claims the script's requests to the caught paths itself (never a navigation, so a
// page's beforeunload never runs for them), it writes "request" over this mark in the script.
inline constexpr std::string_view ASK_BY_MARK = "__KESA_ASK_BY__";

// Started: the new page's document exists (what is pushed into it now stays there).
// Finished: it has loaded.
enum class PageLoad { Started, Finished };

// How a file the view downloaded ended: saved under `name` into the user's download folder, or
// not saved (`name` is then the one it would have had).
struct DownloadEnd {
  std::string name;
  bool saved = false;
  bool no_room = false;  // stopped before it would fill the disk
};

// Why a view's web process ended (or, for Unresponsive, stopped answering while still there).
enum class ProcessEnd { Crashed, MemoryLimit, EndedByApp, Unresponsive };

struct ViewSpec {
  std::string label;
  std::string local_page;  // path on the local page origin, like "index.html"
  Rgba background;
  bool takes_focus = true;
  // The shell's own handling of dropped files (taking them for the app). The engine's, which
  // gives pages their drag and drop, is there either way.
  bool drag_and_drop = false;
  // Runs at document start in the main frame only.
  std::optional<std::string> init_script;
  // For init_script and every eval() of the view.
  ScriptWorld script_world = ScriptWorld::Page;
  // Asked for every top-level navigation: true loads, false cancels. Also asked, its answer
  // not looked at, for a request to a caught path that the view claims (see ASK_BY_MARK).
  std::function<bool(const std::string& url)> on_navigation;
  // Asked before the request of a navigation whose frame the engine does not name yet (the
  // main frame or any frame in the page); the gesture says whether a user's click or key
  // started it. False cancels it; true lets it go on, and once it proves top-level
  // on_navigation is asked as well. Without this handler such navigations go on. Where the
  // engine cannot name the frame at all, every address goes past this screen (also those of
  // top-level navigations and new windows) before on_navigation or on_new_window hears of it.
  std::function<bool(const std::string& url, bool user_gesture)> on_frame_navigation;
  // Messages of the view's own init script in the app's script world (script_world App), by a
  // channel page scripts and frames have no way to. Without it there is no such channel.
  std::function<void(const std::string& message)> on_app_message;
  // Told of every request for a new window; the view never opens one.
  std::function<void(const std::string& url)> on_new_window;
  std::function<void(PageLoad, const std::string& url)> on_page_load;
  // Told when a download of the view ends; without it the view downloads nothing.
  std::function<void(const DownloadEnd&)> on_download;
  // Told when the view's web process has ended, with the address of the page it showed; the
  // view keeps its last frame until it is sent somewhere.
  std::function<void(ProcessEnd why, const std::string& shown_url)> on_process_ended;
  // An element of the view's page goes full screen (true), or the page leaves full screen
  // (false). Without it the element fills only the view.
  std::function<void(bool full)> on_full_screen_element;
  // The view's top page (shown at `page_url`) asks to show desktop notifications; `answer`
  // may be called later, from any thread, once. Without it every such request is refused.
  std::function<void(const std::string& page_url, std::function<void(bool allowed)> answer)>
      on_notification_permission;
};

class View {
 public:
  virtual ~View() = default;
  virtual const std::string& label() const = 0;
  virtual Result<Rect> bounds() = 0;
  virtual Result<void> set_bounds(Rect rect) = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> focus() = 0;
  virtual Result<void> navigate(const std::string& url) = 0;
  // Posted to the main thread in call order, into the view's script world; the result is not
  // looked at.
  virtual void eval(std::string script) = 0;
  virtual Result<std::string> url() = 0;
  // Runs the hook on the main thread with the view's controller, and waits for it.
  virtual Result<void> with_controller(std::function<void(Controller&)> hook) = 0;
  // A card of the shell's own over the view, "This page isn't responding" with "Wait" and
  // "Reload", for a page reported Unresponsive; it goes by itself once the page answers.
  virtual Result<void> show_not_responding() { return fail("this view has no card of its own"); }
};

struct Question {
  std::string title;
  std::string text;
  std::string accept;   // the button that answers yes
  std::string decline;  // the one that answers no; Escape means it too
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> focus() = 0;
  virtual Result<void> set_decorations(bool on) = 0;
  virtual Result<bool> is_full_screen() = 0;
  virtual Result<void> set_full_screen(bool on) = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> toggle_maximize() = 0;
  virtual Result<void> close() = 0;
  virtual Result<void> start_dragging() = 0;
  virtual Result<Size> inner_size() = 0;
  virtual Result<double> scale_factor() = 0;
  // The resize borders of the undecorated window.
  virtual Result<void> set_resize_borders(bool on) = 0;
  virtual Result<void> on_event(std::function<void(const WindowEvent&)> handler) = 0;
  virtual Result<std::shared_ptr<View>> add_view(ViewSpec spec, Rect rect) = 0;
  // The title-bar view is given up for the rest of the run: the shell's own strip with working
  // window buttons takes its place (see WindowAttributes::stand_in_strip).
  // An adapter without such a strip says so.
  virtual Result<void> fall_back_to_strip() { return fail("this window has no strip of its own"); }
  // A question asked on the user's behalf, drawn by the shell above every view: no page can
  // cover, restyle or press it. `answer` runs once, on the main thread, when the user presses
  // one of its two buttons. A newer question replaces one still shown, which is never answered.
  virtual Result<void> ask(Question question, std::function<void(bool accepted)> answer) {
    (void)question, (void)answer;
    return fail("this window asks nothing of its own");
  }
  // A short notice at the top of the window, drawn by the shell above every view for `time`;
  // a newer notice replaces it at once.
  virtual Result<void> show_notice(std::string text, std::chrono::milliseconds time) {
    (void)text, (void)time;
    return fail("this window shows no notice of its own");
  }
};

enum class RunEvent { Ready, ExitRequested, Exit };

class App {
 public:
  virtual ~App() = default;
  virtual Result<std::shared_ptr<Window>> make_window(WindowAttributes attributes) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::shared_ptr<View> view(std::string_view label) = 0;

  virtual bool on_main_thread() = 0;
  virtual void post(std::function<void()> task) = 0;
  // Runs the task on the main thread and waits; in place when already there.
  virtual void post_and_wait(std::function<void()> task) = 0;

  // Ends the event loop with the code; the exit event is delivered once.
  virtual void exit(int code) = 0;
  // The web engine closes its views and lets go of its data folder, waiting a bounded time for
  // its processes to end: an installer about to replace the program must not find it in use.
  // Any thread; an engine that holds nothing of the kind does nothing.
  virtual void release_web_engine() {}
  // Hands the URL to the desktop's default handler, detached.
  virtual Result<void> open_url(const std::string& url) = 0;
  // Whether the left or the right mouse button is down right now.
  virtual bool mouse_button_down() = 0;

  // Deep links: the one held from the launch, and the handler of later ones.
  virtual std::optional<std::string> launch_deep_link() = 0;
  virtual void on_deep_link(std::function<void(const std::vector<std::string>& links)> handler) = 0;

  // Runs the event loop until exit; returns the exit code.
  virtual int run() = 0;
};

// What the entry point assembles the shell from; each adapter's build() takes this.
struct Assembly {
  std::vector<std::string> args;  // the full command line, program path first
  std::string app_id;
  std::vector<std::string> deep_link_schemes;
  // Called in the first copy once per hand-over from a later copy (main thread).
  std::function<void(const std::vector<std::string>& args, const std::string& cwd)> on_second_instance;
  // The window-state facility keeps size, position and maximised of these windows.
  bool keep_window_state = true;
  std::optional<std::filesystem::path> data_folder;
  // Called once on the main thread before any window exists; an error ends the process.
  std::function<Result<void>(App&)> set_up;
  std::function<void(App&, RunEvent)> on_run_event;
  // The local pages by path ("bar.html"); the bytes must live as long as the process. Empty:
  // the pages of web/pages/ built into the executable. Tests hand in their own pages here.
  std::function<std::string_view(std::string_view path)> local_files;
  // Lines the shell has for the app's log (a damaged store set aside); any thread.
  std::function<void(const std::string& line)> log;
  // A page load that has had no answer for this long is stopped and reported as timed out.
  std::chrono::milliseconds navigation_timeout{std::chrono::seconds(30)};
  // The user's kept answer to the site's notification request, asked again for every new web
  // process; none: not answered yet.
  std::function<std::optional<bool>()> site_notifications;
};

// The recognition of a deep link in a command line: exactly the program path and one
// argument that reads as an absolute URL of one of the schemes.
std::optional<std::string> recognise_deep_link(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes);

}  // namespace kesa::shell
