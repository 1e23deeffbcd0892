// The site's notifications on the desktop, through the desktop's notification service on the
// session bus: shown as Kesa's, with its icon; a click on one hands back the page that showed it
// and the service's activation token, so the window can come to the front as the desktop allows.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "notify/notify.h"
#include "shell/gtk/gobject.h"

namespace kesa::shell::gtk {

class DesktopNotifications {
 public:
  // Told, on the main thread, of a notification the user clicked: its page and the token
  // (empty when the service sent none).
  using OnClick = std::function<void(const std::string& page, const std::string& token)>;
  // `shown_page`: the view's page now.
  DesktopNotifications(OnClick on_click, std::function<std::string()> shown_page);
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // Shows the page's notification; false when there is no session bus.
  bool show(WebKitNotification* notification, const std::string& page);

 private:
  struct Shown {
    GObjectPtr<WebKitNotification> notification;
    std::string page;
    std::string token;
  };
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                        GVariant* parameters, gpointer data);
  static void on_page_closed(WebKitNotification* notification, gpointer data);
  void shown(guint32 id, WebKitNotification* notification, std::string page);
  // What the service reads in a body is asked once, before the first notification goes out.
  void ask_capabilities();
  void capabilities(notify::Markup markup);
  void send(WebKitNotification* notification, std::string page);

  OnClick on_click_;
  std::function<std::string()> shown_page_;
  GObjectPtr<GDBusConnection> bus_;
  guint subscription_ = 0;
  std::map<guint32, Shown> shown_;
  std::optional<notify::Markup> markup_;
  bool asking_ = false;
  // Shown by the page while the service's capabilities were still on their way.
  std::vector<std::pair<GObjectPtr<WebKitNotification>, std::string>> waiting_;
  // Lets a late answer of the service find out that this is gone.
  std::shared_ptr<DesktopNotifications*> self_;
};

}  // namespace kesa::shell::gtk
