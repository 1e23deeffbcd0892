/*
 * Implements the shell's app, window, view and controller interfaces in process. FakeApp runs one
 * private thread that executes posted tasks in order, keeps a log of every call as text, and holds
 * its windows and views. Window and view operations go through post_and_wait, so each runs on that
 * thread, and each first records itself and then checks Failures, which can make any named
 * operation fail. The test side drives handlers with the fire_* methods and press(), and waits
 * with wait_until(), which wakes on the condition variable that record() and each finished task
 * notify.
 */
#include "shell/fake/fake_shell.h"

#include <algorithm>
#include <utility>
#include <future>

#include "main/config.h"

namespace kesa::shell::fake {
namespace {

// Text form of a flag in recorded calls, e.g. "main.status_bar true".
std::string flag(bool on) { return on ? "true" : "false"; }

}  // namespace

// ---- Failures ----

void Failures::set(const std::string& name, bool failing) {
  std::lock_guard lock(mu_);
  // Names form a set: marking one failing twice has one effect, and clearing a name that is not
  // there does nothing.
  if (failing) {
    names_.insert(name);
  } else {
    names_.erase(name);
  }
}

bool Failures::failing(const std::string& name) const {
  std::lock_guard lock(mu_);
  return names_.contains(name);
}

// The name must be a string literal, since it is joined to the message by literal concatenation;
// the macro expands to an if-return inside the calling function.
#define KESA_FAKE_FAIL(failures, name) \
  if ((failures).failing(name)) return fail("fake: " name " failed")

// ---- Controller ----

Result<std::string> FakeController::user_agent() {
  // The record comes before the failure check, so a failed call still shows up in calls().
  app_.record(label_ + ".user_agent");
  KESA_FAKE_FAIL(failures, "user_agent");
  return agent;
}

Result<void> FakeController::set_user_agent(const std::string& user_agent) {
  app_.record(label_ + ".set_user_agent " + user_agent);
  KESA_FAKE_FAIL(failures, "set_user_agent");
  agent = user_agent;
  return ok();
}

// Shared by every boolean setting below: the failure key is the setting's own name, and a failure
// reads "not available" instead of the usual "fake:" text.
Result<void> FakeController::setting(const std::string& name, bool on) {
  app_.record(label_ + "." + name + " " + flag(on));
  if (failures.failing(name)) return fail("not available");
  settings[name] = on;
  return ok();
}

Result<void> FakeController::set_default_context_menus_enabled(bool on) {
  return setting("default_context_menus", on);
}
Result<void> FakeController::set_status_bar_enabled(bool on) { return setting("status_bar", on); }
Result<void> FakeController::set_browser_accelerator_keys_enabled(bool on) {
  return setting("browser_accelerator_keys", on);
}
Result<void> FakeController::set_pinch_zoom_enabled(bool on) { return setting("pinch_zoom", on); }
Result<void> FakeController::set_swipe_navigation_enabled(bool on) { return setting("swipe_navigation", on); }

Result<void> FakeController::add_navigation_completed(std::function<void(const NavigationCompleted&)> handler) {
  app_.record(label_ + ".add_navigation_completed");
  KESA_FAKE_FAIL(failures, "add_navigation_completed");
  // Stored for fire_navigation_completed; a failed add stores nothing, so later fires skip this
  // handler.
  completed_handlers.push_back(std::move(handler));
  return ok();
}

Result<void> FakeController::add_accelerator_key_pressed(std::function<void(AcceleratorKeyEvent&)> handler) {
  app_.record(label_ + ".add_accelerator_key_pressed");
  KESA_FAKE_FAIL(failures, "add_accelerator_key_pressed");
  key_handlers.push_back(std::move(handler));
  return ok();
}

Result<void> FakeController::add_got_focus(std::function<void()> handler) {
  app_.record(label_ + ".add_got_focus");
  KESA_FAKE_FAIL(failures, "add_got_focus");
  focus_handlers.push_back(std::move(handler));
  return ok();
}

// ---- View ----

FakeView::FakeView(FakeApp& app, ViewSpec spec, Rect rect)
    : app_(app), spec_(std::move(spec)), controller_(app, spec_.label), rect_(rect) {
  // A new view starts at the local origin's page named in its spec, LOCAL_ORIGIN + "/" +
  // local_page.
  url_ = std::string(config::LOCAL_ORIGIN) + "/" + spec_.local_page;
}

// These getters read under mu_ directly, without going through the app thread, for test
// inspection.
Rect FakeView::rect() {
  std::lock_guard lock(mu_);
  return rect_;
}

bool FakeView::visible() {
  std::lock_guard lock(mu_);
  return visible_;
}

std::vector<std::string> FakeView::scripts() {
  std::lock_guard lock(mu_);
  return scripts_;
}

void FakeView::set_current_url(const std::string& url) {
  std::lock_guard lock(mu_);
  url_ = url;
}

Result<Rect> FakeView::bounds() {
  Result<Rect> out;
  // Runs on the app thread; when already on it, post_and_wait runs the task inline.
  app_.post_and_wait([&] {
    app_.record(spec_.label + ".bounds");
    if (failures.failing("bounds")) {
      out = fail("fake: bounds failed");
      return;
    }
    // rect() takes mu_ itself, so no lock is held at this point.
    out = rect();
  });
  return out;
}

Result<void> FakeView::set_bounds(Rect r) {
  Result<void> out;
  app_.post_and_wait([&] {
    app_.record(spec_.label + ".set_bounds " + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
                std::to_string(r.width) + "x" + std::to_string(r.height));
    if (failures.failing("set_bounds")) {
      out = fail("fake: set_bounds failed");
      return;
    }
    std::lock_guard lock(mu_);
    rect_ = r;
  });
  return out;
}

Result<void> FakeView::show() {
  Result<void> out;
  app_.post_and_wait([&] {
    app_.record(spec_.label + ".show");
    if (failures.failing("show")) {
      out = fail("fake: show failed");
      return;
    }
    std::lock_guard lock(mu_);
    visible_ = true;
  });
  return out;
}

Result<void> FakeView::hide() {
  Result<void> out;
  app_.post_and_wait([&] {
    app_.record(spec_.label + ".hide");
    if (failures.failing("hide")) {
      out = fail("fake: hide failed");
      return;
    }
    std::lock_guard lock(mu_);
    visible_ = false;
  });
  return out;
}

Result<void> FakeView::focus() {
  Result<void> out;
  app_.post_and_wait([&] {
    app_.record(spec_.label + ".focus");
    if (failures.failing("focus")) out = fail("fake: focus failed");
  });
  return out;
}

Result<void> FakeView::show_not_responding() {
  // Records the call but has no failure check; it always succeeds.
  app_.post_and_wait([&] { app_.record(spec_.label + ".show_not_responding"); });
  return {};
}

// Like a real engine, the view asks its own navigation handler before the load starts.
Result<void> FakeView::navigate(const std::string& target) {
  Result<void> out;
  app_.post_and_wait([&] {
    app_.record(spec_.label + ".navigate " + target);
    if (failures.failing("navigate")) {
      out = fail("fake: navigate failed");
      return;
    }
    // Without a handler every target is loaded; a handler that answers false leaves the URL
    // unchanged, yet the call still succeeds.
    if (!spec_.on_navigation || spec_.on_navigation(target)) set_current_url(target);
  });
  return out;
}

void FakeView::eval(std::string script) {
  // Posted without waiting, so the script shows in scripts() only once the app thread has run it;
  // drain() waits for that.
  app_.post([this, script = std::move(script)]() mutable {
    app_.record(spec_.label + ".eval " + script);
    std::lock_guard lock(mu_);
    scripts_.push_back(std::move(script));
  });
}

Result<std::string> FakeView::url() {
  Result<std::string> out;
  app_.post_and_wait([&] {
    app_.record(spec_.label + ".url");
    if (failures.failing("url")) {
      out = fail("fake: url failed");
      return;
    }
    std::lock_guard lock(mu_);
    out = url_;
  });
  return out;
}

Result<void> FakeView::with_controller(std::function<void(Controller&)> hook) {
  Result<void> out;
  app_.post_and_wait([&] {
    app_.record(spec_.label + ".with_controller");
    if (failures.failing("with_controller")) {
      out = fail("fake: with_controller failed");
      return;
    }
    hook(controller_);
  });
  return out;
}

// Unlike navigate, this records nothing and cannot fail; it returns the handler's answer, which is
// true when there is no handler.
bool FakeView::fire_navigation(const std::string& target) {
  bool answer = true;
  app_.post_and_wait([&] {
    if (spec_.on_navigation) answer = spec_.on_navigation(target);
    if (answer) set_current_url(target);
  });
  return answer;
}

bool FakeView::fire_frame_navigation(const std::string& target, bool user_gesture) {
  bool answer = true;
  app_.post_and_wait([&] {
    // A frame navigation never changes the view's URL, whatever the handler answers.
    if (spec_.on_frame_navigation) answer = spec_.on_frame_navigation(target, user_gesture);
  });
  return answer;
}

void FakeView::fire_app_message(const std::string& message) {
  app_.post_and_wait([&] {
    if (spec_.on_app_message) spec_.on_app_message(message);
  });
}

void FakeView::fire_new_window(const std::string& target) {
  app_.post_and_wait([&] {
    if (spec_.on_new_window) spec_.on_new_window(target);
  });
}

void FakeView::fire_page_load(PageLoad load, const std::string& target) {
  app_.post_and_wait([&] {
    if (spec_.on_page_load) spec_.on_page_load(load, target);
  });
}

void FakeView::fire_navigation_completed(NavigationCompleted args) {
  app_.post_and_wait([&] {
    for (auto& h : controller_.completed_handlers) h(args);
  });
}

bool FakeView::fire_key(KeyEventKind kind, std::uint32_t key, PhysicalKeyStatus status) {
  // The event lives on the caller's stack; handlers may mark it handled, and that is read once the
  // wait has returned.
  KeyEvent event(kind, key, status);
  app_.post_and_wait([&] {
    for (auto& h : controller_.key_handlers) h(event);
  });
  return event.handled();
}

void FakeView::fire_got_focus() {
  app_.post_and_wait([&] {
    for (auto& h : controller_.focus_handlers) h();
  });
}

// ---- Window ----

FakeWindow::FakeWindow(FakeApp& app, WindowAttributes attributes)
    : app_(app), attributes_(std::move(attributes)) {
  size_ = {static_cast<std::uint32_t>(attributes_.inner_size.width),
           static_cast<std::uint32_t>(attributes_.inner_size.height)};
  visible_ = attributes_.visible;
  decorations_ = attributes_.decorations;
}

// Records "label.name detail" (without the detail when it is empty), then fails if the name is
// marked failing.
Result<void> FakeWindow::op(const std::string& name, const std::string& detail) {
  app_.record(attributes_.label + "." + name + (detail.empty() ? "" : " " + detail));
  if (failures.failing(name)) return fail("fake: " + name + " failed");
  return ok();
}

// Runs op() on the app thread and, only if it succeeds, runs body under mu_; getters assign out in
// body. out lives outside the lambda and is filled before post_and_wait returns, and a failing op
// is still recorded.
#define KESA_FAKE_WINDOW_OP(type, name, detail, body) \
  Result<type> out;                                   \
  app_.post_and_wait([&] {                            \
    if (auto r = op(name, detail); !r) {              \
      out = std::unexpected(r.error());               \
      return;                                         \
    }                                                 \
    std::lock_guard lock(mu_);                        \
    body;                                             \
  });                                                 \
  return out

Result<void> FakeWindow::show() { KESA_FAKE_WINDOW_OP(void, "show", "", visible_ = true); }
Result<void> FakeWindow::focus() { KESA_FAKE_WINDOW_OP(void, "focus", "", (void)0); }
Result<void> FakeWindow::set_decorations(bool on) {
  KESA_FAKE_WINDOW_OP(void, "set_decorations", flag(on), decorations_ = on);
}
Result<bool> FakeWindow::is_full_screen() { KESA_FAKE_WINDOW_OP(bool, "is_full_screen", "", out = full_); }
Result<void> FakeWindow::set_full_screen(bool on) {
  KESA_FAKE_WINDOW_OP(void, "set_full_screen", flag(on), full_ = on);
}
Result<bool> FakeWindow::is_maximized() { KESA_FAKE_WINDOW_OP(bool, "is_maximized", "", out = max_); }
Result<bool> FakeWindow::is_minimized() { KESA_FAKE_WINDOW_OP(bool, "is_minimized", "", out = min_); }
Result<void> FakeWindow::minimize() { KESA_FAKE_WINDOW_OP(void, "minimize", "", min_ = true); }
Result<void> FakeWindow::unminimize() { KESA_FAKE_WINDOW_OP(void, "unminimize", "", min_ = false); }
Result<void> FakeWindow::toggle_maximize() { KESA_FAKE_WINDOW_OP(void, "toggle_maximize", "", max_ = !max_); }
Result<void> FakeWindow::close() { KESA_FAKE_WINDOW_OP(void, "close", "", visible_ = false); }
Result<void> FakeWindow::start_dragging() { KESA_FAKE_WINDOW_OP(void, "start_dragging", "", (void)0); }
Result<Size> FakeWindow::inner_size() { KESA_FAKE_WINDOW_OP(Size, "inner_size", "", out = size_); }
Result<double> FakeWindow::scale_factor() { KESA_FAKE_WINDOW_OP(double, "scale_factor", "", out = scale_); }
Result<void> FakeWindow::set_resize_borders(bool on) {
  KESA_FAKE_WINDOW_OP(void, "set_resize_borders", flag(on), resize_borders_ = on);
}

Result<void> FakeWindow::fall_back_to_strip() { KESA_FAKE_WINDOW_OP(void, "fall_back_to_strip", "", (void)0); }

Result<void> FakeWindow::ask(Question question, std::function<void(bool)> answer) {
  // A new question replaces any earlier question and answer; the earlier answer is dropped without
  // being called.
  KESA_FAKE_WINDOW_OP(void, "ask", question.title, (question_ = std::move(question), answer_ = std::move(answer)));
}

Result<void> FakeWindow::show_notice(std::string text, std::chrono::milliseconds time) {
  KESA_FAKE_WINDOW_OP(void, "show_notice", text, notice_.emplace(std::move(text), time));
}

std::optional<Question> FakeWindow::question() {
  std::lock_guard lock(mu_);
  return question_;
}

// The first hop clears the card and takes the answer under the lock; with no question shown,
// nothing is taken and false is returned.
bool FakeWindow::press(bool accept) {
  std::function<void(bool)> answer;
  app_.post_and_wait([&] {
    std::lock_guard lock(mu_);
    if (!question_) return;
    question_.reset();
    answer = std::exchange(answer_, nullptr);
  });
  if (!answer) return false;
  // As the adapters do: the answer runs on the main thread, with the card already gone.
  app_.post_and_wait([&] { answer(accept); });
  return true;
}

std::optional<std::pair<std::string, std::chrono::milliseconds>> FakeWindow::notice() {
  std::lock_guard lock(mu_);
  return notice_;
}

Result<void> FakeWindow::on_event(std::function<void(const WindowEvent&)> handler) {
  // Handlers are only added, never removed; fire_event calls each of them in the order they were
  // added.
  KESA_FAKE_WINDOW_OP(void, "on_event", "", handlers_.push_back(std::move(handler)));
}

Result<std::shared_ptr<View>> FakeWindow::add_view(ViewSpec spec, Rect rect) {
  Result<std::shared_ptr<View>> out;
  app_.post_and_wait([&] {
    const std::string detail = spec.label + " " + std::to_string(rect.x) + "," + std::to_string(rect.y) + " " +
                               std::to_string(rect.width) + "x" + std::to_string(rect.height);
    if (auto r = op("add_view", detail); !r) {
      out = std::unexpected(r.error());
      return;
    }
    auto view = std::make_shared<FakeView>(app_, std::move(spec), rect);
    // Adopting the view lets fake_view(label) find it later.
    app_.adopt(view);
    out = std::shared_ptr<View>(view);
  });
  return out;
}

#undef KESA_FAKE_WINDOW_OP

void FakeWindow::set_size(Size size) {
  std::lock_guard lock(mu_);
  size_ = size;
}
void FakeWindow::set_scale(double scale) {
  std::lock_guard lock(mu_);
  scale_ = scale;
}
void FakeWindow::set_maximized(bool on) {
  std::lock_guard lock(mu_);
  max_ = on;
}
void FakeWindow::set_full(bool on) {
  std::lock_guard lock(mu_);
  full_ = on;
}
bool FakeWindow::visible() {
  std::lock_guard lock(mu_);
  return visible_;
}
bool FakeWindow::resize_borders() {
  std::lock_guard lock(mu_);
  return resize_borders_;
}

void FakeWindow::fire_event(WindowEvent event) {
  app_.post_and_wait([&] {
    std::vector<std::function<void(const WindowEvent&)>> handlers;
    {
      std::lock_guard lock(mu_);
      // Handlers are copied under the lock and run unlocked, so they can call window operations
      // that take mu_.
      handlers = handlers_;
    }
    for (auto& h : handlers) h(event);
  });
}

// ---- App ----

FakeApp::FakeApp() : thread_([this] { loop(); }) {
  // Blocks until loop() has stored its thread id, so on_main_thread() is correct from the very
  // first post.
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return main_id_ != std::thread::id{}; });
}

FakeApp::~FakeApp() {
  {
    std::lock_guard lock(mu_);
    // Stopping ends the loop only once the queue is empty, so tasks posted before destruction
    // still run.
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void FakeApp::loop() {
  std::unique_lock lock(mu_);
  main_id_ = std::this_thread::get_id();
  cv_.notify_all();
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    // Reached with an empty queue only when stopping, because the wait ends on a task or on
    // stopping.
    if (tasks_.empty()) return;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // The task runs unlocked so that it may post, record or take mu_ itself.
    lock.unlock();
    task();
    lock.lock();
    // Notified after each task so that wait_until() checks its predicate again.
    cv_.notify_all();
  }
}

bool FakeApp::on_main_thread() { return std::this_thread::get_id() == main_id_; }

void FakeApp::post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_all();
}

void FakeApp::post_and_wait(std::function<void()> task) {
  // On the app thread the task runs inline: posting it and waiting there would block the loop that
  // has to run it.
  if (on_main_thread()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  // Capturing by reference holds because this function does not return until the task has set the
  // promise.
  post([&] {
    task();
    done.set_value();
  });
  finished.wait();
}

void FakeApp::record(std::string call) {
  {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  // Each recorded call wakes wait_until() and any other waiter.
  cv_.notify_all();
}

void FakeApp::adopt(std::shared_ptr<FakeView> view) {
  std::lock_guard lock(mu_);
  views_.push_back(std::move(view));
}

Result<std::shared_ptr<Window>> FakeApp::make_window(WindowAttributes attributes) {
  Result<std::shared_ptr<Window>> out;
  post_and_wait([&] {
    record("app.make_window " + attributes.label);
    if (failures.failing("make_window")) {
      out = fail("fake: make_window failed");
      return;
    }
    // The window is created on the app thread and listed so that fake_window(label) can find it.
    auto window = std::make_shared<FakeWindow>(*this, std::move(attributes));
    {
      std::lock_guard lock(mu_);
      windows_.push_back(window);
    }
    out = std::shared_ptr<Window>(window);
  });
  return out;
}

// Returns the first window with this label, or nullptr when none matches.
std::shared_ptr<FakeWindow> FakeApp::fake_window(std::string_view label) {
  std::lock_guard lock(mu_);
  for (auto& w : windows_) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

std::shared_ptr<FakeView> FakeApp::fake_view(std::string_view label) {
  std::lock_guard lock(mu_);
  for (auto& v : views_) {
    if (v->label() == label) return v;
  }
  return nullptr;
}

std::shared_ptr<Window> FakeApp::window(std::string_view label) { return fake_window(label); }
std::shared_ptr<View> FakeApp::view(std::string_view label) { return fake_view(label); }

void FakeApp::exit(int code) {
  record("app.exit " + std::to_string(code));
  std::lock_guard lock(mu_);
  // Only the first code is kept; a later exit is recorded but leaves the code unchanged.
  if (!exit_code_) exit_code_ = code;
}

Result<void> FakeApp::open_url(const std::string& url) {
  record("app.open_url " + url);
  if (failures.failing("open_url")) return fail("fake: open_url failed");
  std::lock_guard lock(mu_);
  opened_.push_back(url);
  return ok();
}

bool FakeApp::mouse_button_down() {
  std::lock_guard lock(mu_);
  return mouse_down_;
}

std::optional<std::string> FakeApp::launch_deep_link() {
  std::lock_guard lock(mu_);
  return launch_link_;
}

void FakeApp::on_deep_link(std::function<void(const std::vector<std::string>& links)> handler) {
  record("app.on_deep_link");
  std::lock_guard lock(mu_);
  deep_link_handler_ = std::move(handler);
}

// Blocks the calling thread, not the app thread, until exit() has stored a code.
int FakeApp::run() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return exit_code_.has_value(); });
  return *exit_code_;
}

std::vector<std::string> FakeApp::calls() {
  std::lock_guard lock(mu_);
  return calls_;
}

void FakeApp::clear_calls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

// Counts logged calls that start with the prefix, e.g. "main." counts every call made on the view
// labelled "main".
std::size_t FakeApp::count(std::string_view prefix) {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::ranges::count_if(calls_, [&](const std::string& c) { return c.starts_with(prefix); }));
}

// The predicate is checked without mu_ at each wake-up or every 5 ms, then once more after the
// deadline; with a bound of 0 it is checked, waits at most one slice, and is checked again.
bool FakeApp::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (pred()) return true;
    std::unique_lock lock(mu_);
    // Woken by every recorded call and finished task; the short slice only covers state that
    // changes outside the fake (a core flag), never a real sleep for an event.
    cv_.wait_for(lock, std::chrono::milliseconds(5));
    if (std::chrono::steady_clock::now() >= until) {
      lock.unlock();
      return pred();
    }
  }
}

void FakeApp::drain() {
  // Tasks run in order, so once this empty task has run, every task posted before it has finished.
  post_and_wait([] {});
}

std::vector<std::string> FakeApp::opened_urls() {
  std::lock_guard lock(mu_);
  return opened_;
}

std::optional<int> FakeApp::exit_code() {
  std::lock_guard lock(mu_);
  return exit_code_;
}

void FakeApp::set_mouse_button_down(bool down) {
  std::lock_guard lock(mu_);
  mouse_down_ = down;
}

void FakeApp::set_launch_deep_link(std::optional<std::string> link) {
  std::lock_guard lock(mu_);
  launch_link_ = std::move(link);
}

void FakeApp::deliver_deep_links(const std::vector<std::string>& links) {
  // The handler is copied under the lock and called unlocked on the app thread; with no handler
  // set, the links are dropped.
  post_and_wait([&] {
    std::function<void(const std::vector<std::string>&)> handler;
    {
      std::lock_guard lock(mu_);
      handler = deep_link_handler_;
    }
    if (handler) handler(links);
  });
}

}  // namespace kesa::shell::fake
