// What the adapter makes of the runtime's failures: a failed navigation and a failed process.
// Pure, so they are tested without a runtime.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"
#include "shell/win32/webview2/com.h"

namespace kesa::shell::win32::webview2 {

// A navigation the runtime calls unsuccessful may still have put a page on screen: an HTTP
// answer (the site's own 404 page, or one stopped by window.stop() after its answer) is shown as
// any page is. Everything else the runtime shows as it likes (its own error page, the page
// before a download's aborted navigation); only the core's offline page ever replaces it.
bool page_answered(bool success, int http_status);

// The demo build trusts the demo site's own certificate, and only on its own host: the
// certificate's PEM and host against the pinned ones (`pinned` empty: a release build, nothing
// trusted beyond the system's store).
bool trusted_demo_certificate(std::string_view request_uri, std::string_view pem, std::string_view pinned);

// A frame's render process ended: whether the page is reloaded (within the core's recovery
// limit) for it. The runtime names only each frame's address (no parent, no kind): a frame
// showing a page of the site counts; another host's frame is left as the runtime shows it.
struct FailedFrame {
  std::string source;
};
bool frame_crash_reloads(const std::vector<FailedFrame>& frames, std::string_view shown);

enum class AfterProcessFailed {
  Nothing,      // a frame's or a helper's process: the runtime copes, the page goes on
  MakeAgain,    // the browser process is gone: a new environment and both views again
  ProcessEnded, // the view's page process: the core's recovery decides
};
struct ProcessFailedStep {
  AfterProcessFailed what = AfterProcessFailed::Nothing;
  ProcessEnd why = ProcessEnd::Crashed;  // for ProcessEnded
};
// reason: the event's reason where the runtime gives one.
ProcessFailedStep after_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind,
                                       std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason);

// After the environment or a view's controller could not be made, `failures` times in a row.
enum class AfterMakeFailed {
  TryAgain,       // once, after a short wait: a data folder still held is often let go by then
  CouldNotStart,  // the site's view never shown: the start fails as without a runtime
  Strip,          // the window's own strip says so and offers a Reload
};
AfterMakeFailed after_make_failed(int failures, bool site_never_shown);

// The cause of a failed creation in words for the log, naming a data folder another process
// holds.
std::string make_failure_text(HRESULT result);

// What WEBVIEW2_DEFAULT_BACKGROUND_COLOR takes: AARRGGBB in hex.
std::string background_colour_value(Rgba colour);

}  // namespace kesa::shell::win32::webview2
