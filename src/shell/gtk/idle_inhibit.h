// Keeps the screen awake while a game needs it though no key or mouse says so: the desktop's
// screensaver service on the session bus and, on Wayland, the compositor's idle inhibitor on
// the window's surface. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace kesa::shell::gtk {

class IdleInhibit {
 public:
  IdleInhibit();
  ~IdleInhibit();
  IdleInhibit(const IdleInhibit&) = delete;
  IdleInhibit& operator=(const IdleInhibit&) = delete;

  // Held while `on`, released as soon as it is not. `window`'s surface is the one the
  // compositor watches.
  void set(GtkWindow* window, bool on);

  // What an answer from the bus still on its way finds.
  struct Bus {
    GDBusConnection* connection = nullptr;
    bool wanted = false;
    bool asking = false;
    // The service's cookie while it holds the screen; 0 is a cookie like any other.
    std::optional<std::uint32_t> cookie;
  };

 private:
  void hold_surface(GtkWindow* window);
  void release_surface();

  bool on_ = false;
  std::shared_ptr<Bus> bus_;
  void* inhibitor_ = nullptr;  // the compositor's inhibitor object while held
};

}  // namespace kesa::shell::gtk
