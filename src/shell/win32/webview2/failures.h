// What the adapter makes of the runtime's failures: a failed navigation and a failed process.
// Pure, so they are tested without a runtime.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "shell/win32/webview2/com.h"

namespace kesa::shell::win32::webview2 {

enum class AfterFailure {
  Nothing,     // cancelled (a newer navigation took its place), or the app's own page failed
  Offline,     // the core sends the view to its offline page
  FailedPage,  // the app's own failure page in place of the runtime's
};
AfterFailure after_failure(COREWEBVIEW2_WEB_ERROR_STATUS status, std::string_view failed);

// The app's failure page for a failed address: it words the status itself.
std::string failed_page_address(std::string_view failed, COREWEBVIEW2_WEB_ERROR_STATUS status);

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
