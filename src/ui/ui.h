// The app's state pushed into the pages: the cards and the toast into the site view, the
// title bar's state into the bar view, each as one line of script.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "main/context.h"
#include "ui/state.h"

namespace kesa::ui {

inline constexpr std::chrono::seconds TOAST_TIME{6};

// Compact JSON with every key, in a fixed order.
std::string site_payload(const Cards& cards);
std::string bar_payload(const BarState& bar);
// The line each view runs; the guard makes it harmless where the page has no such object. The
// site's carries the overlay's seal (CardKeys::seal).
std::string site_script(const Cards& cards, std::string_view seal);
std::string bar_script(const BarState& bar);

// Sends the copy to its view through the main thread, where a copy older than one already
// sent is dropped. A missing view is skipped; the next page start or bar load sends the state.
void push_site(main::Context& ctx, const Stamped<Cards>& copy);
void push_bar(main::Context& ctx, const Stamped<BarState>& copy);

// The step every change of the cards ends with: the pill follows the update card, the bar
// view gets its state when that changed, the site view always gets the snapshot. A snapshot
// older than the one the pill was last taken from leaves the pill as it is.
void publish(main::Context& ctx, const Stamped<Cards>& snapshot);

// Edits the cards under their lock, then publishes. Every module changes the cards this way.
void change(main::Context& ctx, const std::function<void(Cards&)>& edit);

// Shows the text as the toast for TOAST_TIME; a newer toast replaces it at once.
void toast(main::Context& ctx, std::string text);
void clear_toast(main::Context& ctx);
// Offers an update: the card, and the pill in the title bar.
void set_update(main::Context& ctx, std::string version, std::string notes);

// The card overlay script for the site view's documents, taking pushes with this key; none when
// the build has none.
std::optional<std::string> overlay_script(std::string_view push_key);

}  // namespace kesa::ui
