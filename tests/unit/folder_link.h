// A link to a folder, made as another program of the user's could make one.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kesa::test {

// A directory symbolic link on Windows. Wine 8 answers CreateSymbolicLinkW without making
// anything, but shows a link of the host's file system as one: there the host's ln makes it.
inline bool make_folder_link(const std::filesystem::path& link, const std::filesystem::path& target) {
#ifdef _WIN32
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2 /* unprivileged */) &&
      GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return true;
  }
  using UnixName = char*(CDECL*)(LPCWSTR);
  const auto unix_name =
      reinterpret_cast<UnixName>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return false;
  auto host = [&](const std::filesystem::path& p) {
    char* name = unix_name(std::filesystem::path(p).make_preferred().c_str());
    std::wstring out = name ? std::filesystem::path(name).wstring() : std::wstring();
    HeapFree(GetProcessHeap(), 0, name);
    return out;
  };
  // Relative: Wine does not follow a link into its own drive letters' folder.
  std::wstring relative = target.lexically_relative(link.parent_path()).wstring();
  std::ranges::replace(relative, L'\\', L'/');
  std::wstring line = L"/bin/ln -s \"" + relative + L"\" \"" + host(link) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(L"Z:\\bin\\ln", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return false;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  // Wine does not wait for a host program: the link is there when it is.
  for (int i = 0; i < 500; ++i) {
    const DWORD attributes = GetFileAttributesW(link.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    Sleep(20);
  }
  return false;
#else
  std::error_code error;
  std::filesystem::create_directory_symlink(target, link, error);
  return !error;
#endif
}

}  // namespace kesa::test
