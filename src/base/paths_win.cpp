#include <cstdlib>
#include <map>

#include "base/paths.h"
#include "base/win32.h"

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

}  // namespace kesa
