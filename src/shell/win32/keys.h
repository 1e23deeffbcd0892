// Key messages of a window in the web engine's accelerator-key terms, so keys pressed in a
// native window reach the same handlers as the engine's accelerator-key event.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

#include "shell/shell.h"

namespace kesa::shell::win32 {

struct KeyMessage {
  KeyEventKind kind;
  std::uint32_t key;
  PhysicalKeyStatus status;
};

// WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN and WM_SYSKEYUP; none for any other message.
std::optional<KeyMessage> key_message(UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace kesa::shell::win32
