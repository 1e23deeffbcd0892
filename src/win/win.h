// Phase two of the window (hooking and loading the site, making the title bar), the keys
// that toggle full screen, and handing the keyboard focus back to the site.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "main/context.h"
#include "shell/shell.h"

namespace kesa::win {

inline constexpr std::chrono::seconds REFOCUS_LIMIT{60};
inline constexpr std::chrono::milliseconds REFOCUS_POLL{25};

// Phase two, on a thread of its own: every window call waits for the main thread.
void load_site(main::Context& ctx, std::shared_ptr<shell::Window> window, std::string start);

// Runs on the main thread on the site view's controller: the user agent, the keys.
void hook_site(main::Context& ctx, shell::Controller& controller, std::weak_ptr<shell::Window> window);

enum class KeyAction { Pass, Swallow, Toggle };
// F11, and Alt+Enter, are ours; a held key toggles only on its first press.
KeyAction key_action(shell::KeyEventKind kind, std::uint32_t key, const shell::PhysicalKeyStatus& status);
// The accelerator-key handler of both views.
void on_key(main::Context& ctx, const std::weak_ptr<shell::Window>& window, shell::AcceleratorKeyEvent& event);

// On a thread of its own; entering full screen shows how to leave it.
void toggle_full_screen(main::Context& ctx, std::shared_ptr<shell::Window> window);

// Starts refocus_site unless one already runs.
void start_refocus(main::Context& ctx);
// Once no mouse button is down, the site view takes the keyboard focus back; after
// REFOCUS_LIMIT of a held button the focus stays where it is.
void refocus_site(main::Context& ctx);

// The window un-minimised, shown and focused, and the keyboard focus in the site view.
void bring_to_front(main::Context& ctx);

}  // namespace kesa::win
