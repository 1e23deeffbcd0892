/*
 * Turns the four key messages into the engine's accelerator-key form, taking the key code from
 * wparam and splitting lparam's flag bits into a PhysicalKeyStatus.
 */
#include "shell/win32/keys.h"

namespace kesa::shell::win32 {

std::optional<KeyMessage> key_message(UINT message, WPARAM wparam, LPARAM lparam) {
  KeyEventKind kind;
  switch (message) {
    case WM_KEYDOWN: kind = KeyEventKind::KeyDown; break;
    case WM_KEYUP: kind = KeyEventKind::KeyUp; break;
    case WM_SYSKEYDOWN: kind = KeyEventKind::SystemKeyDown; break;
    case WM_SYSKEYUP: kind = KeyEventKind::SystemKeyUp; break;
    default: return std::nullopt;
  }
  // The key message's flags: repeat count, extended key, Alt held, previous state, released.
  const auto bits = static_cast<std::uint32_t>(static_cast<std::uintptr_t>(lparam) & 0xFFFFFFFFu);
  PhysicalKeyStatus status;
  // Bits 0 to 15; for an auto-repeated key, bit 30 is also set, so was_key_down is true.
  status.repeat_count = bits & 0xFFFFu;
  status.is_extended_key = (bits & (1u << 24)) != 0;
  status.is_menu_key_down = (bits & (1u << 29)) != 0;
  status.was_key_down = (bits & (1u << 30)) != 0;
  status.is_key_released = (bits & (1u << 31)) != 0;
  return KeyMessage{kind, static_cast<std::uint32_t>(wparam), status};
}

}  // namespace kesa::shell::win32
