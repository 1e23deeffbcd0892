// The one window: its attributes, phase one of making it, and the layout of its two views,
// a title-bar strip of BAR_HEIGHT logical pixels over the site.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "main/context.h"
#include "shell/shell.h"

namespace kesa::frame {

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view SITE_VIEW = "site";
inline constexpr std::string_view BAR_VIEW = "bar";

inline constexpr std::uint32_t BAR_HEIGHT = 36;
// The window, both views and the first screen share it, so nothing white shows at start.
inline constexpr shell::Rgba BACKGROUND{0x0B, 0x0C, 0x0F, 0xFF};

// The strip's height in physical pixels; 36 for a scale that is not a finite number above 0.
std::uint32_t bar_px(double scale);

// The client area as the layout sees it: size, scale and the strip's height within it.
struct Client {
  shell::Size size;
  double scale = 1;
  std::uint32_t bar = BAR_HEIGHT;  // never taller than the client area
};
Result<Client> measure(shell::Window& window);

shell::WindowAttributes window_attributes();

// Phase one, on the main thread: the window, shown, with the site view on the first screen,
// the window's event listener and one layout. A failure is logged and ends the set-up.
Result<std::shared_ptr<shell::Window>> make_window(main::Context& ctx);

// Places the views for the window's size, scale, full screen and maximised state and tells
// the title bar what changed. Main thread only; other threads use post_layout.
void layout(main::Context& ctx, shell::Window& window);
void post_layout(main::Context& ctx, std::shared_ptr<shell::Window> window);

void on_window_event(main::Context& ctx, shell::Window& window, const shell::WindowEvent& event);

}  // namespace kesa::frame
