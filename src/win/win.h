// Phase two of the window (hooking and loading the site, making the title bar), the keys
// that toggle full screen, and handing the keyboard focus back to the site.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "main/context.h"
#include "shell/shell.h"

namespace kesa::win {

// The web engine's process arguments, exactly this and nothing added.
inline constexpr std::string_view BROWSER_ARGUMENTS =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,CalculateNativeWinOcclusion "
    "--disable-background-timer-throttling --disable-renderer-backgrounding "
    "--disable-backgrounding-occluded-windows --force_high_performance_gpu --disable-extensions";

inline constexpr std::chrono::seconds REFOCUS_LIMIT{60};
inline constexpr std::chrono::milliseconds REFOCUS_POLL{25};

// Phase two, on a thread of its own: every window call waits for the main thread.
void load_site(main::Context& ctx, std::shared_ptr<shell::Window> window, std::string start);

// Runs on the main thread on the site view's controller: the user agent, the keys.
void hook_site(main::Context& ctx, shell::Controller& controller, std::weak_ptr<shell::Window> window);

// The site view's navigation-completed handler: every failure is logged; one that means the
// site cannot be reached, on a page of the site, sends the view to the offline page.
void on_navigation_completed(main::Context& ctx, const std::weak_ptr<shell::View>& site,
                             const shell::NavigationCompleted& args);
// The address as a page of the site: https on exactly the site's host, any port or path.
std::optional<url::Url> site_page(std::string_view address);
// A failure with this status means the site cannot be reached, and the failed address is a
// page of the site: the view goes to the offline page.
bool goes_offline(std::int32_t web_error_status, std::string_view failed);
// The local offline page, carrying the failed site page in "to" when it is one.
std::string offline_address(std::string_view failed);
// Sends the site view to the offline page for the failed address; a failure is ignored.
void show_offline(shell::View& site, const std::string& failed);

enum class KeyAction { Pass, Swallow, Toggle };
// F11, and Alt+Enter, are ours; a held key toggles only on its first press.
KeyAction key_action(shell::KeyEventKind kind, std::uint32_t key, const shell::PhysicalKeyStatus& status);
// The accelerator-key handler of both views.
void on_key(main::Context& ctx, const std::weak_ptr<shell::Window>& window, shell::AcceleratorKeyEvent& event);

// On a thread of its own; entering full screen shows how to leave it.
void toggle_full_screen(main::Context& ctx, std::shared_ptr<shell::Window> window);
// The page's element went full screen (or left it): the window follows as F11 would take it
// there, with the same toast; nothing when it is there already. Main thread; does not wait.
void page_full_screen(main::Context& ctx, bool full);

// Starts refocus_site unless one already runs.
void start_refocus(main::Context& ctx);
// Once no mouse button is down, the site view takes the keyboard focus back; after
// REFOCUS_LIMIT of a held button the focus stays where it is.
void refocus_site(main::Context& ctx);

// The window un-minimised, shown and focused, and the keyboard focus in the site view.
void bring_to_front(main::Context& ctx);

}  // namespace kesa::win
