// GDK key events in the Windows engine's terms: virtual keys, key event kinds and the
// physical key status (auto-repeat, Alt held).
#pragma once

#include <gdk/gdk.h>

#include <cstdint>
#include <optional>
#include <set>

#include "shell/shell.h"

namespace kesa::shell::gtk {

// The Windows virtual key of a GDK key value; 0 when it has none.
std::uint32_t virtual_key(guint keyval);

// Follows one view's key presses and releases. WebKit hands a key the page did not consume
// back to the widget a second time with the same time stamp; that echo is not a new key.
class KeyTracker {
 public:
  enum class Verdict { Deliver, Echo };
  struct Translated {
    KeyEventKind kind;
    std::uint32_t key;
    PhysicalKeyStatus status;
  };

  Verdict classify(const GdkEventKey& event);
  Translated translate(const GdkEventKey& event);
  // After the handlers ran: a handled press also keeps its release from the page.
  bool remember_handled(const GdkEventKey& event, bool handled);

 private:
  struct Seen {
    GdkEventType type;
    guint32 time;
    guint16 keycode;
    friend bool operator==(const Seen&, const Seen&) = default;
  };
  std::optional<Seen> last_;
  std::set<guint16> down_;
  std::set<guint16> handled_down_;
};

}  // namespace kesa::shell::gtk
