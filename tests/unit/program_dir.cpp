// Apart from test_support.h: <windows.h> would rewrite the port's own key names in the tests.
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kesa::test {

std::filesystem::path program_dir() {
#ifdef _WIN32
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::wstring(path, n)).parent_path();
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

}  // namespace kesa::test
