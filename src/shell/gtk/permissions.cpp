// Notifications: the site page asks through the core, and shows them as Kesa's.
#include "shell/gtk/view.h"

#include <utility>

#include "shell/gtk/addresses.h"
#include "shell/gtk/window.h"

namespace kesa::shell::gtk {
namespace {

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

// The mark and the engine's request leave the web process one after the other.
constexpr std::chrono::seconds TOP_ASK_FRESH{2};

}  // namespace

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

}  // namespace kesa::shell::gtk
