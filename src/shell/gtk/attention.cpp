/*
 * Brings a window forward or flags it for the user, on Wayland through the xdg-activation protocol
 * and on X11 through user times and the urgency hint. present_with_token spends another launch's
 * token, and ask_attention, for a window not already active, requests a fresh token that on_token
 * uses later, or sets the urgency hint.
 */
#include "shell/gtk/attention.h"

#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>

#include "xdg-activation-v1-client-protocol.h"
#endif

#include <charconv>

#include "shell/gtk/wayland_global.h"

namespace kesa::shell::gtk {
namespace {

// A startup id of X11's startup notification ends in "_TIME<server time>" when it has one.
guint32 time_of(const std::string& token) {
  // The last "_TIME" counts: "id_TIME1234" gives 1234, while "id_TIME12x" or no marker gives
  // GDK_CURRENT_TIME, since the digits must run to the end.
  const auto at = token.rfind("_TIME");
  if (at == std::string::npos) return GDK_CURRENT_TIME;
  guint32 time = 0;
  const char* first = token.data() + at + 5;
  const char* last = token.data() + token.size();
  const auto [end, error] = std::from_chars(first, last, time);
  return error == std::errc() && end == last ? time : GDK_CURRENT_TIME;
}

#ifdef GDK_WINDOWING_WAYLAND
struct TokenRequest {
  xdg_activation_v1* manager;
  wl_surface* surface;
  // The window may go before the compositor answers.
  GWeakRef window;
};

// The compositor's answer activates the surface only if the window still lives and still shows the
// same surface; the request and the token are freed either way.
void on_token(void* data, xdg_activation_token_v1* token, const char* text) {
  auto* request = static_cast<TokenRequest*>(data);
  if (auto* window = static_cast<GtkWindow*>(g_weak_ref_get(&request->window))) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk != nullptr && gdk_wayland_window_get_wl_surface(gdk) == request->surface) {
      xdg_activation_v1_activate(request->manager, text, request->surface);
    }
    g_object_unref(window);
  }
  g_weak_ref_clear(&request->window);
  delete request;
  xdg_activation_token_v1_destroy(token);
}
constexpr xdg_activation_token_v1_listener TOKEN{on_token};

bool ask_wayland(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!GDK_IS_WAYLAND_DISPLAY(display) || gdk == nullptr) return false;
  auto* manager = static_cast<xdg_activation_v1*>(wayland_global(display, &xdg_activation_v1_interface, 1));
  wl_surface* surface = gdk_wayland_window_get_wl_surface(gdk);
  // True without asking: a Wayland window never falls back to the urgency hint, even when the
  // protocol or the surface is missing.
  if (manager == nullptr || surface == nullptr) return true;
  // No serial: the token vouches for no input of ours.
  xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(manager);
  auto* request = new TokenRequest{manager, surface, {}};
  g_weak_ref_init(&request->window, window);
  xdg_activation_token_v1_add_listener(token, &TOKEN, request);
  xdg_activation_token_v1_set_surface(token, surface);
  xdg_activation_token_v1_commit(token);
  return true;
}
#endif

}  // namespace

void present_with_token(GtkWindow* window, const std::string& token) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    // GTK spends the display's token on the next present.
    gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    gtk_window_present(window);
    return;
  }
#endif
  // Off Wayland, a token without a usable time takes the X server's current time on X11, so the
  // present counts as a fresh user action.
  gtk_window_set_urgency_hint(window, FALSE);
  guint32 time = time_of(token);
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
    if (time == GDK_CURRENT_TIME) time = gdk_x11_get_server_time(gdk);
    gdk_x11_window_set_user_time(gdk, time);
  }
  gtk_window_present_with_time(window, time);
}

void ask_attention(GtkWindow* window) {
  if (gtk_window_is_active(window)) return;
#ifdef GDK_WINDOWING_WAYLAND
  if (ask_wayland(window)) return;
#endif
  gtk_window_set_urgency_hint(window, TRUE);
}

}  // namespace kesa::shell::gtk
