#include "shell/win32/webview2/failures.h"

#include <cstdio>

#include "base/form.h"
#include "main/config.h"
#include "nav/rules.h"
#include "win/win.h"

namespace kesa::shell::win32::webview2 {

AfterFailure after_failure(COREWEBVIEW2_WEB_ERROR_STATUS status, std::string_view failed) {
  if (status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) return AfterFailure::Nothing;
  // Never a failure page for a failure page: that could go round for ever.
  if (nav::is_local_page(failed)) return AfterFailure::Nothing;
  if (win::goes_offline(static_cast<std::int32_t>(status), failed)) return AfterFailure::Offline;
  return AfterFailure::FailedPage;
}

std::string failed_page_address(std::string_view failed, COREWEBVIEW2_WEB_ERROR_STATUS status) {
  return std::string(config::LOCAL_ORIGIN) + "/failed.html?address=" + form::encode(failed) +
         "&status=" + std::to_string(static_cast<int>(status));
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
  if (failures <= 1) return AfterMakeFailed::TryAgain;
  return site_never_shown ? AfterMakeFailed::CouldNotStart : AfterMakeFailed::Strip;
}

std::string make_failure_text(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
  if (result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) {
    return std::string(code) + ", its data folder is held by another process (a copy of Kesa started as another "
                               "user or elevated, or an update's installer still running)";
  }
  if (result == E_ACCESSDENIED) return std::string(code) + ", its data folder can't be written";
  if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return std::string(code) + ", the runtime is missing";
  return code;
}

std::string background_colour_value(Rgba colour) {
  char text[9];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", colour.a, colour.r, colour.g, colour.b);
  return text;
}

}  // namespace kesa::shell::win32::webview2
