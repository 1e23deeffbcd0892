/*
 * Pure decisions over the runtime's failure reports, plus two small string formatters. None of
 * them keeps state, so each can be called in any order and tested without a runtime.
 */
#include "shell/win32/webview2/failures.h"

#include <algorithm>
#include <cstdio>

#include "win/win.h"

namespace kesa::shell::win32::webview2 {

// Either flag is enough. Success false with status 404 still counts as answered; success false
// with status 0 (no HTTP answer) does not.
bool page_answered(bool success, int http_status) { return success || http_status > 0; }

bool trusted_demo_certificate(std::string_view request_uri, std::string_view pem, std::string_view pinned) {
  // Empty pinned text matches nothing, and the request must be a page of the site before any PEM
  // is compared.
  if (pinned.empty() || !win::site_page(request_uri)) return false;
  // PEM text may differ in its line ends only.
  const auto strip = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      // Spaces are dropped along with CR and LF, so two PEMs that differ only in spacing or line
      // ends compare equal.
      if (c != '\r' && c != '\n' && c != ' ') out += c;
    }
    return out;
  };
  return strip(pem) == strip(pinned);
}

bool frame_crash_reloads(const std::vector<FailedFrame>& frames, std::string_view shown) {
  if (!win::site_page(shown)) return false;
  // An empty list gives false; one frame whose source is a site page is enough.
  return std::ranges::any_of(frames, [](const FailedFrame& f) { return win::site_page(f.source).has_value(); });
}

ProcessFailedStep after_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind,
                                       std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return {AfterProcessFailed::MakeAgain};
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return {AfterProcessFailed::ProcessEnded,
              reason == COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY ? ProcessEnd::MemoryLimit
                                                                          : ProcessEnd::Crashed};
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      return {AfterProcessFailed::ProcessEnded, ProcessEnd::Unresponsive};
    default:
      return {AfterProcessFailed::Nothing};
  }
}

AfterMakeFailed after_make_failed(int failures, bool site_never_shown) {
  // Zero or one failure means try again; from the second in a row on, the choice rests on whether
  // the site view ever appeared.
  if (failures <= 1) return AfterMakeFailed::TryAgain;
  return site_never_shown ? AfterMakeFailed::CouldNotStart : AfterMakeFailed::Strip;
}

std::string make_failure_text(HRESULT result) {
  char code[16];
  // "0x" plus eight hex digits and the terminator fit the 16-byte buffer.
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
  if (result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) {
    return std::string(code) + ", its data folder is held by another process (a copy of Kesa started as another "
                               "user or elevated, or an update's installer still running)";
  }
  // E_ACCESSDENIED gives "0x80070005, its data folder can't be written".
  if (result == E_ACCESSDENIED) return std::string(code) + ", its data folder can't be written";
  if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return std::string(code) + ", the runtime is missing";
  return code;
}

std::string background_colour_value(Rgba colour) {
  char text[9];
  // Alpha comes first, each channel two uppercase hex digits: a=255, r=16, g=32, b=48 gives
  // "FF102030", and the eight digits and terminator fill the buffer.
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", colour.a, colour.r, colour.g, colour.b);
  return text;
}

}  // namespace kesa::shell::win32::webview2
