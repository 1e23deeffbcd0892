// <windows.h> first: the other Windows headers rely on its types.
#include "base/win32.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "base/paths.h"

namespace kesa {

const EnvLookup& process_env() {
  static const EnvLookup env = [](const char* name) -> const char* {
    const wchar_t* value = _wgetenv(win32::to_utf16(name).c_str());
    if (value == nullptr) return nullptr;
    // The UTF-8 copy lives per thread and per name, so a caller may hold one name's value
    // while it reads another.
    thread_local std::map<std::string, std::string, std::less<>> values;
    std::string& slot = values[name];
    slot = win32::to_utf8(value);
    return slot.c_str();
  };
  return env;
}

std::optional<std::string> known_data_folder(std::string_view app_id) {
  PWSTR raw = nullptr;
  const HRESULT got = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &raw);
  const std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> folder(raw, &CoTaskMemFree);
  if (FAILED(got) || raw == nullptr || raw[0] == L'\0') return std::nullopt;
  return win32::to_utf8(raw) + "/" + std::string(app_id);
}

}  // namespace kesa
