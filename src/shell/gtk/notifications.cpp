/*
 * Sends web page notifications to the desktop notification service on the session bus and maps the
 * service's signals back to them. Before the first send, the service's capabilities are asked
 * once, and notifications wait in waiting_ until the answer sets markup_. Each Notify reply
 * records the id in shown_ and connects to the notification's closed signal. Signals from the
 * service look entries up by that id. Asynchronous callbacks carry a copy of self_, which the
 * destructor nulls, so late replies are dropped.
 */
#include "shell/gtk/notifications.h"

#include <memory>
#include <utility>

#include "main/config.h"

namespace kesa::shell::gtk {
namespace {

constexpr char SERVICE[] = "org.freedesktop.Notifications";
constexpr char PATH[] = "/org/freedesktop/Notifications";
// The name the desktop shows and the icon installed beside the desktop entry.
constexpr char APP_NAME[] = "Kesa";
constexpr char ICON[] = "kesa";

// Everything a Notify reply needs: the shared self handle to check this still exists, a reference
// to the notification, and its page.
struct Sent {
  std::shared_ptr<DesktopNotifications*> self;
  GObjectPtr<WebKitNotification> notification;
  std::string page;
};

}  // namespace

DesktopNotifications::DesktopNotifications(OnClick on_click, std::function<std::string()> shown_page)
    : on_click_(std::move(on_click)), shown_page_(std::move(shown_page)), self_(std::make_shared<DesktopNotifications*>(this)) {
  // Without a session bus, bus_ stays empty, no subscription is made, and show returns false each
  // time.
  bus_ = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus_) return;
  // Only the service's own signals: another program on the bus cannot click for the user.
  subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), SERVICE, SERVICE, nullptr, PATH, nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, &DesktopNotifications::on_signal,
                                                     this, nullptr);
}

// Nulling the shared pointer first makes any reply still in flight do nothing, and the closed
// handlers are disconnected so no notification calls back into this after it is freed.
DesktopNotifications::~DesktopNotifications() {
  *self_ = nullptr;
  if (bus_ && subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  for (auto& [id, shown] : shown_) {
    if (shown.notification) g_signal_handlers_disconnect_by_data(shown.notification.get(), this);
  }
}

bool DesktopNotifications::show(WebKitNotification* notification, const std::string& page) {
  if (!bus_) return false;
  // The notification is held by its own reference while it waits, so it outlives the capabilities
  // call.
  if (markup_) {
    send(notification, page);
  } else {
    waiting_.emplace_back(GObjectPtr<WebKitNotification>::ref(notification), page);
    ask_capabilities();
  }
  return true;
}

void DesktopNotifications::ask_capabilities() {
  // asking_ is never reset, so GetCapabilities is called at most once, however many notifications
  // wait.
  if (std::exchange(asking_, true)) return;
  g_dbus_connection_call(
      bus_.get(), SERVICE, PATH, SERVICE, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes ownership of the heap copy of self_ passed as user data, freeing it when the
        // callback returns.
        std::unique_ptr<std::shared_ptr<DesktopNotifications*>> self(static_cast<std::shared_ptr<DesktopNotifications*>*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        // A failed call or a reply without "body-markup" leaves Plain, so waiting notifications
        // are still sent.
        auto markup = notify::Markup::Plain;
        if (reply != nullptr) {
          GVariantIter* names = nullptr;
          const gchar* name = nullptr;
          g_variant_get(reply, "(as)", &names);
          while (g_variant_iter_next(names, "&s", &name)) {
            if (std::string_view(name) == "body-markup") markup = notify::Markup::Read;
          }
          g_variant_iter_free(names);
          g_variant_unref(reply);
        }
        if (auto* notifications = **self) notifications->capabilities(markup);
      },
      new std::shared_ptr<DesktopNotifications*>(self_));
}

void DesktopNotifications::capabilities(notify::Markup markup) {
  markup_ = markup;
  // waiting_ is emptied before the sends, and every queued pair is moved out and sent with the
  // markup just learned.
  for (auto& [notification, page] : std::exchange(waiting_, {})) send(notification.get(), std::move(page));
}

void DesktopNotifications::send(WebKitNotification* notification, std::string page) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The default action: a click on the notification itself.
  g_variant_builder_add(&actions, "s", "default");
  // Actions are key and label pairs: the key "default" with the label "Open".
  g_variant_builder_add(&actions, "s", "Open");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  const std::string entry(config::APP_ID);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(entry.c_str()));
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  // The summary is never read as markup.
  const std::string summary =
      notify::desktop_text(title != nullptr ? title : "", notify::MAX_TITLE_CHARS, notify::Markup::Plain);
  // markup_ is set here, since send runs only from show once it exists, or from capabilities right
  // after it is set.
  const std::string text = notify::desktop_text(body != nullptr ? body : "", notify::MAX_BODY_CHARS, *markup_);
  // A replaces id of 0 asks for a new notification, and an expiry of -1 leaves the timeout to the
  // service.
  auto* sent = new Sent{self_, GObjectPtr<WebKitNotification>::ref(notification), std::move(page)};
  g_dbus_connection_call(
      bus_.get(), SERVICE, PATH, SERVICE, "Notify",
      g_variant_new("(susssasa{sv}i)", APP_NAME, 0u, ICON, summary.c_str(), text.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Sent> asked(static_cast<Sent*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        // A failed Notify leaves nothing recorded, so no signal for it can be matched.
        if (reply == nullptr) return;
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        if (auto* self = *asked->self) self->shown(id, asked->notification.get(), std::move(asked->page));
      },
      sent);
}

void DesktopNotifications::shown(guint32 id, WebKitNotification* notification, std::string page) {
  // A reused id replaces the old entry, and the token starts empty.
  shown_[id] = Shown{GObjectPtr<WebKitNotification>::ref(notification), std::move(page), {}};
  g_signal_connect(notification, "closed", G_CALLBACK(&DesktopNotifications::on_page_closed), this);
}

// The page closed its notification: it goes from the desktop too. The engine closes them as well
// when the view leaves their page; those stay, and a click on one brings the page back.
void DesktopNotifications::on_page_closed(WebKitNotification* notification, gpointer data) {
  auto* self = static_cast<DesktopNotifications*>(data);
  for (auto it = self->shown_.begin(); it != self->shown_.end(); ++it) {
    if (it->second.notification.get() != notification) continue;
    g_signal_handlers_disconnect_by_data(notification, self);
    // When the view has left the page, the entry stays with its notification cleared. A later
    // click still reaches on_click_ with the page, but no page click handler runs.
    if (self->shown_page_() != it->second.page) {
      it->second.notification = {};
      return;
    }
    // The close request is fire-and-forget, and the entry is erased at once instead of waiting for
    // NotificationClosed.
    g_dbus_connection_call(self->bus_.get(), SERVICE, PATH, SERVICE, "CloseNotification",
                           g_variant_new("(u)", it->first), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                           nullptr);
    self->shown_.erase(it);
    return;
  }
}

void DesktopNotifications::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                     GVariant* parameters, gpointer data) {
  auto* self = static_cast<DesktopNotifications*>(data);
  const std::string_view signal = name;
  guint32 id = 0;
  const gchar* text = nullptr;
  if (signal == "ActivationToken" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    // Sent just before the action it belongs to.
    g_variant_get(parameters, "(u&s)", &id, &text);
    // An unknown id is ignored, and the token waits in the entry for the ActionInvoked that
    // follows.
    if (auto it = self->shown_.find(id); it != self->shown_.end()) it->second.token = text;
  } else if (signal == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    g_variant_get(parameters, "(u&s)", &id, &text);
    auto it = self->shown_.find(id);
    // Only the default action of a known notification counts.
    if (it == self->shown_.end() || std::string_view(text) != "default") return;
    // Copies are taken before the calls out, and the token is cleared so it is handed over once.
    const std::string page = it->second.page, token = std::exchange(it->second.token, {});
    // The page's own click handler runs as well, while the page is there.
    if (it->second.notification) webkit_notification_clicked(it->second.notification.get());
    self->on_click_(page, token);
  } else if (signal == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    // The close reason is ignored, and any closed handler for that notification is disconnected
    // before the entry goes.
    g_variant_get(parameters, "(uu)", &id, nullptr);
    if (auto it = self->shown_.find(id); it != self->shown_.end()) {
      if (it->second.notification) g_signal_handlers_disconnect_by_data(it->second.notification.get(), self);
      self->shown_.erase(it);
    }
  }
}

}  // namespace kesa::shell::gtk
