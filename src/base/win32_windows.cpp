/*
 * Converts between UTF-8 and UTF-16 with the Windows API and turns system error codes into
 * one-line messages.
 */
#include "base/win32.h"

namespace kesa::win32 {

std::wstring to_utf16(std::string_view text) {
  if (text.empty()) return {};
  // The first call, with no buffer, returns the length needed; the second fills a string of that
  // size. Empty input returns early, before the sizing call.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string error_text(std::string_view what, DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // When the system has no message, the code's number is used instead.
  std::string message = n ? to_utf8({buffer, n}) : "error " + std::to_string(code);
  // FormatMessageW allocated the buffer, so LocalFree releases it.
  LocalFree(buffer);
  // The system's messages end in a full stop and a line break; a failure is one line.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.' ||
                              message.back() == ' ')) {
    message.pop_back();
  }
  return std::string(what) + ": " + message;
}

}  // namespace kesa::win32
