/*
 * Binds a Wayland global of a given interface on a GDK display and caches the result on the
 * display under the interface's name. A private registry round trip on its own event queue binds
 * the first global whose name matches. The bound proxy is then moved to the default queue. Builds
 * without Wayland always return null.
 */
#include "shell/gtk/wayland_global.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#include <wayland-client.h>
#endif

#include <cstring>
#include <algorithm>
#include <string>

namespace kesa::shell::gtk {

#ifdef GDK_WINDOWING_WAYLAND
namespace {

struct Found {
  const wl_interface* interface;
  unsigned version;
  void* proxy = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  auto* found = static_cast<Found*>(data);
  // Only the first matching global is bound; later announcements of the same interface are
  // ignored.
  if (found->proxy != nullptr || std::strcmp(interface, found->interface->name) != 0) return;
  // The version is the lower of the compositor's and the caller's: offered 4, asked 3, binds 3.
  found->proxy = wl_registry_bind(registry, name, found->interface, std::min<uint32_t>(version, found->version));
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
constexpr wl_registry_listener REGISTRY{on_global, on_global_remove};

}  // namespace

// Looked up on a queue of our own, so the round trip dispatches none of GDK's events. The
// bound object then goes to the default queue, which GDK dispatches.
void* wayland_global(GdkDisplay* display, const wl_interface* interface, unsigned version) {
  if (display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display)) return nullptr;
  // Kept on the display: looked up once, however often asked.
  const std::string key = std::string("kesa-global-") + interface->name;
  // A cached entry answers even when its proxy is null, so an absent global is not looked up
  // again, and a later call asking another version gets the first binding.
  if (auto* seen = static_cast<Found*>(g_object_get_data(G_OBJECT(display), key.c_str()))) return seen->proxy;
  wl_display* wl = gdk_wayland_display_get_wl_display(display);
  auto* kept = new Found{interface, version};
  g_object_set_data_full(G_OBJECT(display), key.c_str(), kept, [](gpointer data) { delete static_cast<Found*>(data); });
  Found& found = *kept;
  wl_event_queue* queue = wl_display_create_queue(wl);
  // The wrapper puts the registry on the private queue while the display itself keeps the default
  // queue.
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(wl));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  wl_registry* registry = wl_display_get_registry(wrapper);
  wl_registry_add_listener(registry, &REGISTRY, &found);
  wl_display_roundtrip_queue(wl, queue);
  wl_registry_destroy(registry);
  wl_proxy_wrapper_destroy(wrapper);
  // Moved before the private queue is destroyed, so the proxy's later events reach a queue GDK
  // dispatches.
  if (found.proxy != nullptr) wl_proxy_set_queue(static_cast<wl_proxy*>(found.proxy), nullptr);
  wl_event_queue_destroy(queue);
  return found.proxy;
}
#else
void* wayland_global(GdkDisplay*, const wl_interface*, unsigned) { return nullptr; }
#endif

}  // namespace kesa::shell::gtk
