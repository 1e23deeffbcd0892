/*
 * Reads the current user's proxy values from the registry. The result is none when ProxyEnable
 * cannot be read as a DWORD.
 */
#include "base/win32.h"
#include "net/internet_settings.h"

namespace kesa::net {
namespace {

constexpr const wchar_t* KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::string text_value(const wchar_t* name) {
  wchar_t buffer[2048];
  // The size is in bytes, not characters.
  DWORD size = sizeof buffer;
  // A value that is missing, is not text or does not fit reads as empty.
  if (RegGetValueW(HKEY_CURRENT_USER, KEY, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return {};
  return win32::to_utf8(buffer);
}

}  // namespace

std::optional<InternetSettings> read_internet_settings() {
  DWORD enabled = 0;
  DWORD size = sizeof enabled;
  if (RegGetValueW(HKEY_CURRENT_USER, KEY, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &enabled, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return InternetSettings{enabled != 0, text_value(L"ProxyServer"), text_value(L"ProxyOverride")};
}

}  // namespace kesa::net
