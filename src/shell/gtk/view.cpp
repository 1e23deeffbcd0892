#include "shell/gtk/view.h"

#include <cmath>
#include <utility>

#include "base/url.h"
#include "main/config.h"
#include "nav/rules.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/local_scheme.h"
#include "shell/gtk/plane.h"
#include "shell/gtk/tls_check.h"
#include "shell/gtk/web_error.h"
#include "shell/gtk/window.h"

namespace kesa::shell::gtk {
namespace {

std::string scheme_of(const std::string& uri) {
  const auto colon = uri.find(':');
  if (colon == std::string::npos) return "";
  std::string scheme = uri.substr(0, colon);
  for (auto& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  return scheme;
}

bool is_local(const std::string& uri) { return scheme_of(uri) == config::LOCAL_SCHEME; }

// The engine hands back an address as its parser writes it, which may differ in form from ours.
bool same_address(const std::string& a, const std::string& b) {
  if (a == b) return true;
  auto pa = url::parse(a);
  auto pb = url::parse(b);
  return pa && pb && pa->href() == pb->href();
}

// Anything but GET and HEAD carries data of the page's.
bool sends_data(WebKitURIRequest* request) {
  const char* method = webkit_uri_request_get_http_method(request);
  return method != nullptr && g_ascii_strcasecmp(method, "GET") != 0 && g_ascii_strcasecmp(method, "HEAD") != 0;
}

std::string header_of(WebKitURIRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
  return value != nullptr ? value : "";
}

// The app's own script world; null names the page's.
const char* world_name(ScriptWorld world) { return world == ScriptWorld::App ? "kesa" : nullptr; }

// The app world's channel: window.webkit.messageHandlers.kesaApp there.
#define APP_CHANNEL "kesaApp"

// How long our own handshake with a server may take when the engine's cancel leaves open
// whether the server answered at all.
constexpr std::chrono::seconds TLS_CHECK_BOUND{5};

// The engine's notification request does not say which frame asks. The top page's own world
// marks its requests, in a way no frame of another origin can reach, and the app's world of
// that page passes the mark on; a request without a fresh mark is a frame's.
constexpr char TOP_ASKS_SCRIPT[] = R"js((() => {
  if (window.top !== window.self || typeof Notification !== 'function') return;
  const ask = Notification.requestPermission;
  const dispatch = Function.prototype.call.bind(EventTarget.prototype.dispatchEvent);
  const Mark = Event;
  const doc = document;
  // Without the user's action the engine refuses by itself, and a mark left unspent could
  // pass a frame's request off as the page's.
  const activation = navigator.userActivation;
  const active = activation ? Object.getOwnPropertyDescriptor(UserActivation.prototype, 'isActive').get : null;
  Object.defineProperty(Notification, 'requestPermission', {
    configurable: true, writable: true,
    value: function requestPermission(...args) {
      if (!active || active.call(activation)) dispatch(doc, new Mark('kesa-notification-asked'));
      return ask.apply(this, args);
    },
  });
})();)js";
constexpr char TOP_ASKED[] = "notification-asked";
// The mark and the engine's request leave the web process one after the other.
constexpr std::chrono::seconds TOP_ASK_FRESH{2};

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
  content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  if (!engine.accelerate) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // Every window.open() reaches `create`, where the user's own recent action decides: the
  // engine alone drops one that comes an await or a timer after the click.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
  keep_pace_in_background(settings.get());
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
    auto script = world != nullptr
                      ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                                         nullptr)
                      : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
  }
  if (spec_.on_app_message && spec_.script_world == ScriptWorld::App) {
    // Only the app's own world gets window.webkit; the page's world and every frame have none.
    g_signal_connect(content_.get(), "script-message-received::" APP_CHANNEL, G_CALLBACK(on_app_message), this);
    webkit_user_content_manager_register_script_message_handler_in_world(content_.get(), APP_CHANNEL,
                                                                         world_name(ScriptWorld::App));
  }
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
  if (spec_.on_notification_permission) watch_notifications();
}

void ViewImpl::watch_notifications() {
  auto* script = webkit_user_script_new(TOP_ASKS_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
  webkit_user_script_unref(script);
  notifications_ = std::make_unique<DesktopNotifications>(
      [this](const std::string& page, const std::string& token) { notification_clicked(page, token); },
      [this] { return shown_uri_; });
  g_signal_connect(view_.get(), "permission-request", G_CALLBACK(on_permission), this);
  g_signal_connect(view_.get(), "show-notification", G_CALLBACK(on_show_notification), this);
}

gboolean ViewImpl::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  auto* self = static_cast<ViewImpl*>(data);
  const auto asked = std::exchange(self->top_asked_, std::nullopt);
  const bool top = asked && std::chrono::steady_clock::now() - *asked < TOP_ASK_FRESH;
  g_object_ref(request);
  self->spec_.on_notification_permission(top ? self->shown_uri_ : std::string(), [main = self->main_, request](bool allowed) {
    main->post([request, allowed] {
      if (allowed) {
        webkit_permission_request_allow(request);
      } else {
        webkit_permission_request_deny(request);
      }
      g_object_unref(request);
    });
  });
  return TRUE;
}

// Never the engine's own way, which would show them under another name.
gboolean ViewImpl::on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  (void)self->notifications_->show(notification, self->shown_uri_);
  return TRUE;
}

void ViewImpl::notification_clicked(const std::string& page, const std::string& token) {
  if (!alive_) return;
  window_.present_with(token);
  if (!page.empty() && !same_address(page, shown_uri_)) start(page);
}

ViewImpl::~ViewImpl() {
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
  answered();  // a load this one replaces will not answer
  ++generation_;
  awaiting_answer_ = !is_local(first_url);
  own_load_ = first_url;
  webkit_web_view_load_uri(view_.get(), first_url.c_str());
}

void ViewImpl::hold(std::string first_url, std::chrono::milliseconds bound) {
  held_ = std::move(first_url);
  hold_timer_ = g_timeout_add(static_cast<guint>(bound.count()), &ViewImpl::on_hold_over, this);
}

void ViewImpl::release() {
  if (!held_ || !alive_) return;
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
  self->hold_timer_ = 0;
  self->release();
  return G_SOURCE_REMOVE;
}

void ViewImpl::answered() {
  if (!awaiting_answer_) return;
  awaiting_answer_ = false;
  window_.page_answered();
}

void ViewImpl::place(Rect rect) {
  rect_ = rect;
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
    const bool had_keyboard = gtk_widget_is_focus(widget());
    gtk_widget_hide(widget());
    // GTK gives the keyboard of a hidden widget to no one, and keys then reach no view (F11
    // after a click on the title bar, whose view the core hides in full screen): the next
    // shown view takes it.
    GtkWidget* top = gtk_widget_get_toplevel(widget());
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
    if (!alive_) return;
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), static_cast<gssize>(script.size()),
                                        world_name(spec_.script_world), nullptr, nullptr, nullptr, nullptr);
  });
}

Result<std::string> ViewImpl::url() {
  return on_main([&]() -> Result<std::string> {
    const char* uri = webkit_web_view_get_uri(view_.get());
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

// ---- Navigation ----
//
// The engine asks decide-policy for the navigations of every frame and, in 2.50, does not say
// which frame; only the main frame's load events and its response decision do. The core's
// rules are for top-level navigations, so:
//   - at the action, while the view shows no page or a local page (local pages hold no frames,
//     which also keeps foreign frames out of the title bar), the navigation is top-level;
//   - at any other action the frame is unknown: the view's frame handler screens it before
//     its request (commands and refused addresses stop there, another host's frame goes on);
//   - at the main frame's response, which does know its frame, the core judges the address as a
//     top-level one, and a refused response is dropped before anything of it is shown; a load
//     that fails before any response is judged at its failure, so a link to an unreachable host
//     still reaches the core. Each judgement belongs to one navigation, never to an address's
//     text: a refused address asked for again is judged, and refused, again.
// The start of the main frame's load would be earlier, but there the engine does not yet give
// the new address of a navigation a page started (it holds the view's address back until the
// load commits), so a top-level page of another host is requested before it can be refused.

// What the screen stops never reaches the core's top-level rule: in this engine any frame may be
// the one asking, even when the view's address says the page is ours.
bool ViewImpl::screened(const std::string& uri, bool gesture) {
  return !spec_.on_frame_navigation || spec_.on_frame_navigation(uri, gesture);
}

bool ViewImpl::ask(const std::string& uri) {
  return screened(uri, false) && (!spec_.on_navigation || spec_.on_navigation(uri));
}

bool ViewImpl::top_level_known() const {
  const char* current = webkit_web_view_get_uri(view_.get());
  return current == nullptr || is_local(current);
}

// The main frame's navigation is on its way to uri: true when it may go on.
bool ViewImpl::judge_main(const std::string& uri) {
  if (navigation_.refused) return false;
  if (uri == navigation_.allowed_uri) return true;
  if (ask(uri)) {
    navigation_.allowed_uri = uri;
    return true;
  }
  navigation_.refused = true;
  navigation_.allowed_uri.clear();
  return false;
}

bool ViewImpl::decide_navigation(WebKitPolicyDecision* decision) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request);
  bool yes = false;
  if (!own_load_.empty() && same_address(uri, std::exchange(own_load_, {}))) {
    // The app's own navigation (its local pages among them), not a page's.
    yes = !spec_.on_navigation || spec_.on_navigation(uri);
    allowed_at_action_ = yes ? uri : std::string();
  } else if (sends_data(request) && !nav::may_send(uri, header_of(request, "Origin"))) {
    // Refused before its request: the body never leaves, and the address is not handed to the
    // browser, which would ask for it again without the body (nor at the failure that follows).
    refused_send_ = uri;
  } else if (top_level_known()) {
    yes = ask(uri);
    allowed_at_action_ = yes ? uri : std::string();
  } else if (spec_.on_frame_navigation) {
    yes = spec_.on_frame_navigation(uri, webkit_navigation_action_is_user_gesture(action) != FALSE);
  } else {
    return false;  // the engine's default: load; judged once its frame is known
  }
  if (yes) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return true;
}

bool ViewImpl::decide_response(WebKitPolicyDecision* decision) {
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return false;
  auto* request = webkit_response_policy_decision_get_request(response);
  const std::string uri = webkit_uri_request_get_uri(request);
  navigation_.answered_uri = uri;
  // A page that came of sending data is shown only where the view may show it; never handed to
  // the browser, which would ask for it again without the data.
  if (sends_data(request) && nav::judge_site(uri).kind != nav::Kind::Allow) navigation_.refused = true;
  if (judge_main(uri)) return false;
  webkit_policy_decision_ignore(decision);
  return true;
}

gboolean ViewImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      return self->decide_navigation(decision);
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // target=_blank and the like: told, never opened.
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      webkit_policy_decision_ignore(decision);
      self->tell_new_window(action, uri);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return self->decide_response(decision);
  }
  return FALSE;
}

// window.open() arrives here without a policy decision. As in browsers, a page may open a window
// only when the user has just acted on it (transient activation): during the click, or within
// a few seconds after it, once per action. Nothing else reaches the handler.
GtkWidget* ViewImpl::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  self->tell_new_window(action, uri != nullptr ? uri : "");
  return nullptr;
}

void ViewImpl::tell_new_window(WebKitNavigationAction* action, const std::string& uri) {
  if (!user_acted(action)) return;
  if (screened(uri, webkit_navigation_action_is_user_gesture(action) != FALSE) && spec_.on_new_window) {
    spec_.on_new_window(uri);
  }
}

// The main frame's own page turned into a download (judged as a top-level page already), or
// anything the user has just clicked or pressed a key for, once per action as with windows.
bool ViewImpl::download_asked(const std::string& uri) {
  if (!navigation_.refused && !uri.empty() && uri == navigation_.answered_uri) return true;
  return activation_.consume(std::chrono::steady_clock::now());
}

bool ViewImpl::user_acted(WebKitNavigationAction* action) {
  const bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
  const bool recent = activation_.consume(std::chrono::steady_clock::now());
  return gesture || recent;
}

gboolean ViewImpl::on_activation(GtkWidget*, GdkEvent* event, gpointer data) {
  const auto type = gdk_event_get_event_type(event);
  if (type == GDK_BUTTON_PRESS || type == GDK_TOUCH_BEGIN) {
    static_cast<ViewImpl*>(data)->activation_.activate(std::chrono::steady_clock::now());
  }
  return FALSE;
}

void ViewImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  auto& nav = self->navigation_;
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A page without an answer of its own (one from the history's cache) has the view's address.
    const char* raw = webkit_web_view_get_uri(view);
    self->shown_uri_ = !nav.answered_uri.empty() ? nav.answered_uri : std::string(raw != nullptr ? raw : "");
  }
  const std::string uri = self->shown_uri_;
  switch (event) {
    case WEBKIT_LOAD_STARTED: {
      // A new navigation: nothing judged of an earlier one carries over.
      self->navigation_ = {};
      ++self->generation_;
      self->navigation_.allowed_uri = std::exchange(self->allowed_at_action_, {});
      self->start_timer();
      break;
    }
    case WEBKIT_LOAD_REDIRECTED:
      break;
    case WEBKIT_LOAD_COMMITTED:
      self->trusted_again_ = false;
      self->page_live_ = true;
      // The new document exists from here on: what is pushed into it now stays in it.
      self->stop_timer();
      self->answered();
      if (self->spec_.on_page_load) self->spec_.on_page_load(PageLoad::Started, uri);
      self->window_.page_shown(*self, uri, false);
      break;
    case WEBKIT_LOAD_FINISHED:
      self->stop_timer();
      self->answered();
      if (nav.failed) break;
      self->controller_->navigation_completed({.is_success = true, .web_error_status = 0, .uri = uri});
      if (self->spec_.on_page_load) self->spec_.on_page_load(PageLoad::Finished, uri);
      self->window_.page_shown(*self, uri, true);
      break;
  }
}

gboolean ViewImpl::on_tls_errors(WebKitWebView*, gchar* failing_uri, GTlsCertificate* certificate,
                                 GTlsCertificateFlags errors, gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  if (self->trust_again(failing_uri, certificate)) return TRUE;  // loaded again; no load-failed
  self->navigation_.tls_status = tls_error_status(errors);
  return FALSE;  // load-failed follows
}

// The engine's own error page is never loaded: that load races with the next navigation and
// can swallow it (measured: a load_uri right after it is lost without a trace). A failure is
// shown on a local page of ours instead, an ordinary navigation, and only when no newer
// navigation has begun by then (the core's offline page, a click).
gboolean ViewImpl::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  auto& nav = self->navigation_;
  self->stop_timer();
  self->answered();
  nav.failed = true;
  // Stopped at the core's word: the core has already sent it where it goes, and a navigation
  // it refused is no failure.
  if (nav.refused) return TRUE;
  const std::string uri = failing_uri != nullptr ? failing_uri : "";
  if (!uri.empty() && uri == self->refused_send_) return TRUE;
  std::int32_t status = web_error_status(error);
  // Failed before its response: the core still decides where it goes, once per navigation, and
  // a navigation it refused is no failure.
  if (status != web_status::OPERATION_CANCELED && !uri.empty() && !self->judge_main(uri)) return TRUE;
  if (nav.timed_out) {
    status = web_status::TIMEOUT;
  } else if (nav.tls_status) {
    status = *nav.tls_status;
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && scheme_of(uri) == "https") {
    // The engine's own cancel: a handshake the server never answered, or now and then a
    // certificate it refused without saying so. A handshake of our own tells which.
    const auto generation = self->generation_;
    check_tls(uri, self->site_certificate_.get(), std::string(config::SITE_HOST), TLS_CHECK_BOUND,
              [handle = self->handle_, uri, generation](TlsVerdict verdict) {
                auto* view = handle->load();
                if (view == nullptr) return;
                if (verdict.kind == TlsVerdict::Kind::Refused) {
                  view->report_failure(uri, tls_error_status(verdict.errors), generation);
                } else {
                  view->report_failure(uri, web_status::TIMEOUT, generation);
                }
              });
    return TRUE;
  }
  self->report_failure(uri, status, self->generation_);
  return TRUE;
}

namespace {
struct FailedPage {
  std::shared_ptr<std::atomic<ViewImpl*>> handle;
  std::uint64_t generation;
  std::string uri;
};
}  // namespace

void ViewImpl::report_failure(const std::string& uri, std::int32_t status, std::uint64_t generation) {
  // A newer navigation began while the failure was being looked into: it was cut short.
  if (generation != generation_) status = web_status::OPERATION_CANCELED;
  controller_->navigation_completed({.is_success = false, .web_error_status = status, .uri = uri});
  if (status == web_status::OPERATION_CANCELED) return;
  // After what the core posted in answer (its offline page), which then goes first.
  g_idle_add_full(
      G_PRIORITY_LOW, &ViewImpl::on_failed_page_due,
      new FailedPage{.handle = handle_, .generation = generation_, .uri = failed_page_address(uri, status)},
      [](gpointer p) { delete static_cast<FailedPage*>(p); });
}

gboolean ViewImpl::on_failed_page_due(gpointer data) {
  const auto* page = static_cast<const FailedPage*>(data);
  auto* self = page->handle->load();
  if (self != nullptr && self->alive_ && self->generation_ == page->generation) self->start(page->uri);
  return G_SOURCE_REMOVE;
}

void ViewImpl::start_timer() {
  stop_timer();
  const auto ms = options_.navigation_timeout.count();
  if (ms <= 0) return;
  timer_ = g_timeout_add(static_cast<guint>(ms), &ViewImpl::on_timeout, this);
}

void ViewImpl::stop_timer() {
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = 0;
}

// The engine waits for a silent server forever; a load that outlives its deadline is stopped
// and reported as timed out, not as cancelled.
gboolean ViewImpl::on_timeout(gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  self->timer_ = 0;
  self->navigation_.timed_out = true;
  webkit_web_view_stop_loading(self->view_.get());
  return G_SOURCE_REMOVE;
}

void ViewImpl::on_app_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!self->alive_ || !jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  if (self->spec_.on_notification_permission && std::string_view(text.get()) == TOP_ASKED) {
    self->top_asked_ = std::chrono::steady_clock::now();
    return;
  }
  self->spec_.on_app_message(text.get());
}

// ---- Keys, focus, menus ----

gboolean ViewImpl::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  if (self->keys_.classify(*event) == KeyTracker::Verdict::Echo) return FALSE;
  if (event->type == GDK_KEY_PRESS && event->is_modifier == 0) self->activation_.activate(std::chrono::steady_clock::now());
  const auto key = self->keys_.translate(*event);
  KeyEvent args(key.kind, key.key, key.status);
  self->controller_->accelerator_key(args);
  return self->keys_.remember_handled(*event, args.handled()) ? TRUE : FALSE;
}

gboolean ViewImpl::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  static_cast<ViewImpl*>(data)->controller_->got_focus();
  return FALSE;
}

gboolean ViewImpl::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                   gpointer data) {
  return static_cast<ViewImpl*>(data)->controller_->context_menus_enabled() ? FALSE : TRUE;
}

}  // namespace kesa::shell::gtk
