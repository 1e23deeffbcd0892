/*
 * Turns GDK key events into the Windows engine's key terms: a lookup from key value to virtual
 * key, and a per-view tracker that drops WebKit's echoes, tells first presses from auto-repeat by
 * the set of held keycodes, and carries a handled press's verdict over to its release.
 */
#include "shell/gtk/keys.h"

#include <gdk/gdkkeysyms.h>

namespace kesa::shell::gtk {

std::uint32_t virtual_key(guint keyval) {
  // Ranges map by offset: F3 is two past F1, giving 0x72; both 'q' and 'Q' give 'Q'; keypad 5
  // gives 0x65.
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return 0x70 + (keyval - GDK_KEY_F1);
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return 'A' + (keyval - GDK_KEY_a);
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return 'A' + (keyval - GDK_KEY_A);
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return '0' + (keyval - GDK_KEY_0);
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return 0x60 + (keyval - GDK_KEY_KP_0);
  switch (keyval) {
    case GDK_KEY_BackSpace: return 0x08;
    case GDK_KEY_Tab: case GDK_KEY_ISO_Left_Tab: return 0x09;
    case GDK_KEY_Return: case GDK_KEY_KP_Enter: case GDK_KEY_ISO_Enter: return 0x0D;
    case GDK_KEY_Shift_L: case GDK_KEY_Shift_R: return 0x10;
    case GDK_KEY_Control_L: case GDK_KEY_Control_R: return 0x11;
    case GDK_KEY_Alt_L: case GDK_KEY_Alt_R: case GDK_KEY_Meta_L: case GDK_KEY_Meta_R: return 0x12;
    case GDK_KEY_Pause: return 0x13;
    case GDK_KEY_Caps_Lock: return 0x14;
    case GDK_KEY_Escape: return 0x1B;
    case GDK_KEY_space: return 0x20;
    case GDK_KEY_Page_Up: return 0x21;
    case GDK_KEY_Page_Down: return 0x22;
    case GDK_KEY_End: return 0x23;
    case GDK_KEY_Home: return 0x24;
    case GDK_KEY_Left: return 0x25;
    case GDK_KEY_Up: return 0x26;
    case GDK_KEY_Right: return 0x27;
    case GDK_KEY_Down: return 0x28;
    case GDK_KEY_Insert: return 0x2D;
    case GDK_KEY_Delete: return 0x2E;
    case GDK_KEY_Super_L: return 0x5B;
    case GDK_KEY_Super_R: return 0x5C;
    case GDK_KEY_Menu: return 0x5D;
    default: return 0;
  }
}

KeyTracker::Verdict KeyTracker::classify(const GdkEventKey& event) {
  const Seen seen{event.type, event.time, event.hardware_keycode};
  // Only the previous event is compared, by type, time and keycode, so the release of a key is
  // never taken for an echo of its press.
  if (last_ && *last_ == seen) return Verdict::Echo;
  last_ = seen;
  return Verdict::Deliver;
}

KeyTracker::Translated KeyTracker::translate(const GdkEventKey& event) {
  const bool press = event.type == GDK_KEY_PRESS;
  // Windows sends system keys while Alt is held (and for F10); Alt itself counts too.
  const bool alt = (event.state & GDK_MOD1_MASK) != 0 || event.keyval == GDK_KEY_Alt_L ||
                   event.keyval == GDK_KEY_Alt_R || event.keyval == GDK_KEY_F10;
  PhysicalKeyStatus status;
  // Alt here comes from the modifier mask only; the kind also counts the Alt keys themselves and
  // F10.
  status.is_menu_key_down = (event.state & GDK_MOD1_MASK) != 0;
  if (press) {
    // Holding A: the first press inserts its keycode and reports it was not down; each auto-repeat
    // press finds it already there and reports it was.
    status.was_key_down = !down_.insert(event.hardware_keycode).second;
  } else {
    status.was_key_down = true;
    status.is_key_released = true;
    down_.erase(event.hardware_keycode);
  }
  KeyEventKind kind;
  if (press) {
    kind = alt ? KeyEventKind::SystemKeyDown : KeyEventKind::KeyDown;
  } else {
    kind = alt ? KeyEventKind::SystemKeyUp : KeyEventKind::KeyUp;
  }
  return {kind, virtual_key(event.keyval), status};
}

bool KeyTracker::remember_handled(const GdkEventKey& event, bool handled) {
  if (event.type == GDK_KEY_PRESS) {
    if (handled) handled_down_.insert(event.hardware_keycode);
  } else if (handled_down_.erase(event.hardware_keycode) > 0) {
    handled = true;
  }
  return handled;
}

}  // namespace kesa::shell::gtk
