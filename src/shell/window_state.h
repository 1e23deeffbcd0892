// The window-state facility: the main window's size, position and maximised state, kept in a
// small JSON file in the data folder between runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/result.h"

namespace kesa::shell {

inline constexpr const char* WINDOW_STATE_FILE = "window-state.json";
// What this build writes is under a hundred bytes.
inline constexpr std::uintmax_t WINDOW_STATE_MAX_SIZE = 64 * 1024;

// Logical pixels. The size and position are the window's when not maximised, so a window
// restored maximised un-maximises to where it was.
struct WindowState {
  int width = 0, height = 0;
  std::optional<int> x, y;
  bool maximized = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// None when the file is missing, unreadable or not a state this build would put back.
std::optional<WindowState> load_window_state_file(const std::filesystem::path& file);
// Written whole: a temporary file renamed over the old one.
Result<void> save_window_state_file(const std::filesystem::path& file, const WindowState& state);

}  // namespace kesa::shell
