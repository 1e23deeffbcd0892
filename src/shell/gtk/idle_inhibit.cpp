/*
 * Holds off screen blanking in two independent ways that set switches together: an Inhibit call to
 * the screensaver service on the session bus, answered asynchronously with a cookie that UnInhibit
 * later hands back, and on Wayland an idle inhibitor object on the window's surface. The Bus state
 * is shared with the pending call's callback through a shared_ptr, so an answer that arrives after
 * a release, or after this object is gone, still finds it and can give the cookie back.
 */
#include "shell/gtk/idle_inhibit.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>

#include "idle-inhibit-unstable-v1-client-protocol.h"
#endif

#include <cstdlib>
#include <utility>

#include "shell/gtk/wayland_global.h"

namespace kesa::shell::gtk {
namespace {

constexpr const char* SERVICE = "org.freedesktop.ScreenSaver";
constexpr const char* PATH = "/org/freedesktop/ScreenSaver";
constexpr const char* REASON = "Playing a game";
// A service that does not answer within this never holds the screen for us.
constexpr int CALL_WAIT_MS = 5000;

void uninhibit(GDBusConnection* connection, std::uint32_t cookie) {
  g_dbus_connection_call(connection, SERVICE, PATH, SERVICE, "UnInhibit", g_variant_new("(u)", cookie), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_WAIT_MS, nullptr, nullptr, nullptr);
}

void on_inhibited(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the heap shared_ptr made at the call, keeping the Bus alive to the end of this
  // callback whatever became of its IdleInhibit.
  std::unique_ptr<std::shared_ptr<IdleInhibit::Bus>> owner(static_cast<std::shared_ptr<IdleInhibit::Bus>*>(data));
  auto& bus = **owner;
  bus.asking = false;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply == nullptr) return;  // no screensaver service: nothing to keep away
  std::uint32_t cookie = 0;
  g_variant_get(reply, "(u)", &cookie);
  g_variant_unref(reply);
  // Released while the answer was on its way.
  if (!bus.wanted) {
    uninhibit(bus.connection, cookie);
    return;
  }
  bus.cookie = cookie;
}

// Only a session bus the desktop gave us: without one GLib would start a bus of its own.
GDBusConnection* session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || address[0] == '\0') return nullptr;
  return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

}  // namespace

IdleInhibit::IdleInhibit() : bus_(std::make_shared<Bus>()) {}

IdleInhibit::~IdleInhibit() {
  set(nullptr, false);
  if (bus_->connection != nullptr) g_object_unref(bus_->connection);
}

void IdleInhibit::set(GtkWindow* window, bool on) {
  // Repeating the current state does nothing.
  if (on == on_) return;
  on_ = on;
  Bus& bus = *bus_;
  bus.wanted = on;
  if (on) {
    if (bus.connection == nullptr) bus.connection = session_bus();
    // At most one Inhibit is outstanding: turning on again while an answer is pending only sets
    // wanted, and that answer then keeps its cookie.
    if (bus.connection != nullptr && !bus.cookie && !bus.asking) {
      bus.asking = true;
      g_dbus_connection_call(bus.connection, SERVICE, PATH, SERVICE, "Inhibit", g_variant_new("(ss)", "Kesa", REASON),
                             G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_WAIT_MS, nullptr,
                             on_inhibited, new std::shared_ptr<Bus>(bus_));
    }
    if (window != nullptr) hold_surface(window);
    return;
  }
  // The cookie is cleared as it is handed back, so the next switch on asks for a new one.
  if (bus.cookie) uninhibit(bus.connection, *std::exchange(bus.cookie, std::nullopt));
  release_surface();
}

void IdleInhibit::hold_surface(GtkWindow* window) {
#ifdef GDK_WINDOWING_WAYLAND
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  // Only once per hold, only after the window has a GDK window, and only on a Wayland display.
  if (inhibitor_ != nullptr || gdk == nullptr || !GDK_IS_WAYLAND_DISPLAY(display)) return;
  auto* manager = static_cast<zwp_idle_inhibit_manager_v1*>(
      wayland_global(display, &zwp_idle_inhibit_manager_v1_interface, 1));
  wl_surface* surface = gdk_wayland_window_get_wl_surface(gdk);
  if (manager == nullptr || surface == nullptr) return;
  inhibitor_ = zwp_idle_inhibit_manager_v1_create_inhibitor(manager, surface);
#else
  (void)window;
#endif
}

void IdleInhibit::release_surface() {
#ifdef GDK_WINDOWING_WAYLAND
  if (inhibitor_ != nullptr) zwp_idle_inhibitor_v1_destroy(static_cast<zwp_idle_inhibitor_v1*>(std::exchange(inhibitor_, nullptr)));
#endif
}

}  // namespace kesa::shell::gtk
