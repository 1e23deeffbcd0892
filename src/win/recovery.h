// What a view does when its web process has ended or stops answering: load its page again,
// give up on a page that keeps ending (the "stopped" page, or the native strip for the title
// bar), or ask the user about a page that hangs. Pure, so both adapters share one behaviour.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "shell/shell.h"

namespace kesa::win {

// More reloads than this within RELOAD_WINDOW and the page is not loaded again by itself.
inline constexpr int RELOADS_PER_WINDOW = 3;
inline constexpr std::chrono::seconds RELOAD_WINDOW{60};

enum class ViewRole { Site, Bar };

enum class Recovery {
  Reload,           // the view loads its page again
  ShowStopped,      // the site view shows "Kesa's page stopped working" and waits for the user
  StandInStrip,     // the title bar gives way to the native strip for the rest of the run
  ShowNotResponding,  // the shell's card with "Wait" and "Reload"
  Nothing,          // the app ended the process itself and already knows what comes next
};

// One view's recent recoveries.
struct RecoveryHistory {
  std::vector<Clock::TimePoint> reloads;  // within the last RELOAD_WINDOW
  bool given_up = false;                  // showing "stopped" or the strip: no reload by itself
  friend bool operator==(const RecoveryHistory&, const RecoveryHistory&) = default;
};

struct RecoveryStep {
  Recovery what = Recovery::Nothing;
  RecoveryHistory history;  // to keep for the next time
};

RecoveryStep decide_recovery(ViewRole view, shell::ProcessEnd why, const RecoveryHistory& history,
                             Clock::TimePoint now);

// The user asked for a page again (Reload on the "stopped" page, a link): counting starts over.
RecoveryHistory recovery_asked(const RecoveryHistory& history);

// The log line's words and the "stopped" page's reason code.
std::string_view process_end_name(shell::ProcessEnd why);

// Where the site view goes back to after its process ended while it showed `shown`: that page
// of the site, never one of the app's caught "/app/" addresses; a local page of the app's own
// again, except the first screen (the site's root then); anything else, the site's root.
std::string reload_address(std::string_view shown);

// The local "stopped" page for the site page the view goes back to, and the reason.
std::string stopped_address(std::string_view target, shell::ProcessEnd why);

}  // namespace kesa::win
