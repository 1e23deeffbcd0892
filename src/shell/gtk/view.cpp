/*
 * Wraps one WebKitWebView for the core: the constructor builds its content manager, settings,
 * controller and downloads, injects the spec's start script, opens the app world's message
 * channel, installs the bridge for the bar's view and connects every view signal. Public calls run
 * on the main thread through on_main, which fails once detach has cleared alive_. start() begins a
 * load and tracks whether the window still awaits the first answer, while hold() defers the first
 * load until release() or a timer. The destructor either detaches in place or posts the GTK
 * teardown to the main thread. handle_ is shared with the bridge so that it sees null once the
 * view is gone.
 */
#include "shell/gtk/view.h"

#include <utility>

#include "main/config.h"
#include "shell/gtk/addresses.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/local_scheme.h"
#include "shell/gtk/plane.h"
#include "shell/gtk/window.h"

namespace kesa::shell::gtk {
namespace {

// The app's own script world; null names the page's.
const char* world_name(ScriptWorld world) { return world == ScriptWorld::App ? "kesa" : nullptr; }

// The app world's channel: window.webkit.messageHandlers.kesaApp there.
#define APP_CHANNEL "kesaApp"

// A message from the app world with this text records a notification ask instead of reaching
// on_app_message.
constexpr char TOP_ASKED[] = "notification-asked";

// Scales each channel from 0–255 to 0–1; e.g. 128 becomes about 0.502.
GdkRGBA to_gdk(Rgba c) {
  return {c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

}  // namespace

ViewImpl::ViewImpl(std::shared_ptr<MainThread> main, const Engine& engine, WindowImpl& window, ViewSpec spec,
                   Options options)
    : main_(std::move(main)),
      window_(window),
      spec_(std::move(spec)),
      options_(options),
      site_certificate_(GObjectPtr<GTlsCertificate>::ref(engine.site_certificate.get())),
      handle_(std::make_shared<std::atomic<ViewImpl*>>(this)) {
  // Created before the view so that the scripts and handlers below are in place before any load.
  content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  if (!engine.accelerate) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // Every window.open() reaches `create`, where the user's own recent action decides: the
  // engine alone drops one that comes an await or a timer after the click.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
  keep_pace_in_background(settings.get());
  // sink takes ownership of the new widget's floating reference.
  view_ = GObjectPtr<WebKitWebView>::sink(WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine.context.get(), "user-content-manager",
                   content_.get(), "settings", settings.get(), nullptr)));
  controller_ = std::make_unique<ControllerImpl>(view_.get());
  downloads_ = std::make_unique<Downloads>(engine.context.get(), view_.get(), spec_.on_download,
                                           [this](const std::string& uri) { return download_asked(uri); });

  // Painted from the first frame, so the view never flashes white.
  const GdkRGBA background = to_gdk(spec_.background);
  webkit_web_view_set_background_color(view_.get(), &background);
  // The engine keeps its drop target whatever spec_.drag_and_drop says: the shell has no
  // file-drop handling of its own to turn off, and without the engine's the pages lose their
  // own drag and drop. A file dropped where no page takes it becomes a navigation to its file
  // address, which the navigation policy refuses, so it never replaces the page.
  if (spec_.init_script) {
    const char* source = spec_.init_script->c_str();
    const char* world = world_name(spec_.script_world);
    // The App world gets the script in its named world; any other world gets it in the page's own
    // world.
    auto script = world != nullptr
                      ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                                         nullptr)
                      : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    // The content manager keeps its own reference, so this one is dropped.
    webkit_user_script_unref(script);
  }
  if (spec_.on_app_message && spec_.script_world == ScriptWorld::App) {
    // Only the app's own world gets window.webkit; the page's world and every frame have none.
    g_signal_connect(content_.get(), "script-message-received::" APP_CHANNEL, G_CALLBACK(on_app_message), this);
    webkit_user_content_manager_register_script_message_handler_in_world(content_.get(), APP_CHANNEL,
                                                                         world_name(ScriptWorld::App));
  }
  // Only the bar's view gets the bridge; its page_uri reads through handle_, so it answers an
  // empty string after the view is gone.
  if (spec_.label == config::BAR_CAPABILITY.view) {
    WindowImpl* window_ptr = &window_;
    install_bridge(content_.get(), BridgeTarget{
                                       .view_label = spec_.label,
                                       .page_uri = [handle = handle_] {
                                         const auto* view = handle->load();
                                         return view != nullptr ? view->shown_uri_ : std::string();
                                       },
                                       .run = [window_ptr](std::string_view command) {
                                         return window_ptr->run_command(command);
                                       },
                                   });
  }

  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_.get(), "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_.get(), "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_.get(), "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), this);
  g_signal_connect(view_.get(), "button-press-event", G_CALLBACK(on_activation), this);
  g_signal_connect(view_.get(), "touch-event", G_CALLBACK(on_activation), this);
  g_signal_connect(view_.get(), "key-press-event", G_CALLBACK(on_key), this);
  g_signal_connect(view_.get(), "key-release-event", G_CALLBACK(on_key), this);
  g_signal_connect(view_.get(), "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(view_.get(), "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(on_process_terminated), this);
  g_signal_connect(view_.get(), "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(view_.get(), "remove", G_CALLBACK(on_child_removed), this);
  watch_hangs();
  // Notifications are watched only when the spec asks for their permission.
  if (spec_.on_notification_permission) watch_notifications();
}

ViewImpl::~ViewImpl() {
  // Cleared first, so a bridge call from any thread finds no view from here on.
  handle_->store(nullptr);
  if (main_->is_current()) {
    detach();
    return;
  }
  // The last handle went away on another thread: the GTK side is let go on the main thread.
  auto view = std::make_shared<GObjectPtr<WebKitWebView>>(std::move(view_));
  auto content = std::make_shared<GObjectPtr<WebKitUserContentManager>>(std::move(content_));
  auto* self = this;
  const guint timer = timer_;
  const guint hold_timer = hold_timer_;
  const guint hang_tick = hang_tick_;
  const guint probe_timer = probe_timer_;
  auto card = std::shared_ptr<HangCard>(std::move(hang_card_));
  auto notifications = std::shared_ptr<DesktopNotifications>(std::move(notifications_));
  // Runs later on the main thread: it removes the sources, disconnects the handlers and drops the
  // GTK objects when the lambda goes.
  main_->post([view, content, self, timer, hold_timer, hang_tick, probe_timer, card, notifications]() mutable {
    card.reset();
    notifications.reset();
    if (timer != 0) g_source_remove(timer);
    if (hold_timer != 0) g_source_remove(hold_timer);
    if (hang_tick != 0) g_source_remove(hang_tick);
    if (probe_timer != 0) g_source_remove(probe_timer);
    if (*view) g_signal_handlers_disconnect_by_data(view->get(), self);
    if (*content) g_signal_handlers_disconnect_by_data(content->get(), self);
  });
}

// Runs once: a second call, from the destructor or elsewhere, returns at once because alive_ is
// already false.
void ViewImpl::detach() {
  if (!alive_) return;
  alive_ = false;
  downloads_.reset();
  handle_->store(nullptr);
  stop_timer();
  cancel_hold();
  if (hang_tick_ != 0) g_source_remove(std::exchange(hang_tick_, 0));
  if (probe_timer_ != 0) g_source_remove(std::exchange(probe_timer_, 0));
  hang_card_.reset();
  notifications_.reset();
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    // A page busy in a loop would otherwise keep a core for seconds after the window is gone.
    webkit_web_view_terminate_web_process(view_.get());
  }
}

// R must be a Result with a value_type; once the view is detached f is skipped and the call fails.
template <typename F>
auto ViewImpl::on_main(F f) -> decltype(f()) {
  using R = decltype(f());
  return main_->call<typename R::value_type>([&]() -> R {
    if (!alive_) return fail("the view is gone");
    return f();
  });
}

void ViewImpl::start(const std::string& first_url) {
  cancel_hold();
  // Settles a pending answer of the load being replaced, so the window hears page_answered for it.
  answered();  // a load this one replaces will not answer
  // Bumped once for every load this view starts.
  ++generation_;
  // Only a load from outside the app's local pages waits for an answer.
  awaiting_answer_ = !is_local(first_url);
  own_load_ = first_url;
  webkit_web_view_load_uri(view_.get(), first_url.c_str());
}

void ViewImpl::hold(std::string first_url, std::chrono::milliseconds bound) {
  held_ = std::move(first_url);
  // When the bound passes, the held address is loaded anyway; an earlier release() goes through
  // start() and cancel_hold(), which removes this timer, so the held load starts only once.
  hold_timer_ = g_timeout_add(static_cast<guint>(bound.count()), &ViewImpl::on_hold_over, this);
}

void ViewImpl::release() {
  if (!held_ || !alive_) return;
  // Moved out first, because start()'s cancel_hold() resets held_.
  const std::string first = std::move(*held_);
  start(first);
}

void ViewImpl::cancel_hold() {
  if (hold_timer_ != 0) g_source_remove(hold_timer_);
  hold_timer_ = 0;
  held_.reset();
}

gboolean ViewImpl::on_hold_over(gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  // Zeroed before release(), so cancel_hold() does not remove the source that is running now.
  self->hold_timer_ = 0;
  self->release();
  return G_SOURCE_REMOVE;
}

void ViewImpl::answered() {
  // The window hears page_answered at most once for each load that awaits an answer.
  if (!awaiting_answer_) return;
  awaiting_answer_ = false;
  window_.page_answered();
}

void ViewImpl::place(Rect rect) {
  rect_ = rect;
  // The rectangle is in device pixels and the plane is in logical ones, with the scale taken as at
  // least 1; e.g. at scale 2, x 200 becomes 100.
  const int scale = std::max(1, window_.scale());
  plane_place(window_.plane(), widget(), rect.x / scale, rect.y / scale, static_cast<int>(rect.width) / scale,
              static_cast<int>(rect.height) / scale);
}

Result<Rect> ViewImpl::bounds() {
  return on_main([&]() -> Result<Rect> { return rect_; });
}

Result<void> ViewImpl::set_bounds(Rect rect) {
  return on_main([&]() -> Result<void> {
    place(rect);
    return ok();
  });
}

Result<void> ViewImpl::show() {
  return on_main([&]() -> Result<void> {
    gtk_widget_show(widget());
    return ok();
  });
}

Result<void> ViewImpl::hide() {
  return on_main([&]() -> Result<void> {
    // Read before hiding, since a hidden widget no longer holds the focus.
    const bool had_keyboard = gtk_widget_is_focus(widget());
    gtk_widget_hide(widget());
    // GTK gives the keyboard of a hidden widget to no one, and keys then reach no view (F11
    // after a click on the title bar, whose view the core hides in full screen): the next
    // shown view takes it.
    GtkWidget* top = gtk_widget_get_toplevel(widget());
    // Moves the focus forward to the window's next focusable widget.
    if (had_keyboard && GTK_IS_WINDOW(top)) (void)gtk_widget_child_focus(top, GTK_DIR_TAB_FORWARD);
    return ok();
  });
}

Result<void> ViewImpl::focus() {
  return on_main([&]() -> Result<void> {
    gtk_widget_grab_focus(widget());
    return ok();
  });
}

Result<void> ViewImpl::navigate(const std::string& url) {
  return on_main([&]() -> Result<void> {
    end_if_stuck();
    start(url);
    watch_navigation(url);
    return ok();
  });
}

void ViewImpl::eval(std::string script) {
  main_->post([this, script = std::move(script)] {
    // A script posted just before detach is dropped.
    if (!alive_) return;
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), static_cast<gssize>(script.size()),
                                        world_name(spec_.script_world), nullptr, nullptr, nullptr, nullptr);
  });
}

Result<std::string> ViewImpl::url() {
  return on_main([&]() -> Result<std::string> {
    const char* uri = webkit_web_view_get_uri(view_.get());
    // A view has no address before its first load.
    if (uri == nullptr) return fail("the view has no address yet");
    return std::string(uri);
  });
}

Result<void> ViewImpl::with_controller(std::function<void(Controller&)> hook) {
  return on_main([&]() -> Result<void> {
    hook(*controller_);
    return ok();
  });
}


void ViewImpl::on_app_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Messages that are not strings are ignored.
  if (!self->alive_ || !jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  // The ask marker is intercepted only when the spec watches notification permission; only its
  // time is kept.
  if (self->spec_.on_notification_permission && std::string_view(text.get()) == TOP_ASKED) {
    self->top_asked_ = std::chrono::steady_clock::now();
    return;
  }
  self->spec_.on_app_message(text.get());
}

// ---- Keys, focus, menus ----

gboolean ViewImpl::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  // An Echo event goes on to GTK without reaching the controller.
  if (self->keys_.classify(*event) == KeyTracker::Verdict::Echo) return FALSE;
  // Only a press of a key that is not a modifier counts as a user action, stamped with the time.
  if (event->type == GDK_KEY_PRESS && event->is_modifier == 0) self->activation_.activate(std::chrono::steady_clock::now());
  const auto key = self->keys_.translate(*event);
  KeyEvent args(key.kind, key.key, key.status);
  self->controller_->accelerator_key(args);
  // TRUE stops GTK's own handling when the controller's handler marked the key handled.
  return self->keys_.remember_handled(*event, args.handled()) ? TRUE : FALSE;
}

gboolean ViewImpl::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  // FALSE lets GTK's default focus handling run as well.
  static_cast<ViewImpl*>(data)->controller_->got_focus();
  return FALSE;
}

gboolean ViewImpl::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                   gpointer data) {
  // TRUE suppresses the engine's context menu when the controller has menus turned off.
  return static_cast<ViewImpl*>(data)->controller_->context_menus_enabled() ? FALSE : TRUE;
}

}  // namespace kesa::shell::gtk
