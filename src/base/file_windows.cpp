// <windows.h> first: the other Windows headers rely on its types.
#include "base/win32.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "base/file.h"

namespace kesa {

Result<NativeFile> create_file(const std::filesystem::path& path) {
  int fd = -1;
  if (_wsopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _SH_DENYWR,
                _S_IREAD | _S_IWRITE) != 0) {
    return fail(std::strerror(errno));
  }
  return fd;
}

Result<void> write_all(NativeFile file, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const int n = _write(file, bytes.data(), static_cast<unsigned>(bytes.size() > 0x40000000 ? 0x40000000 : bytes.size()));
    if (n < 0) return fail(std::strerror(errno));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return ok();
}

void close_file(NativeFile file) { _close(file); }

namespace {

// mingw's std::filesystem::remove_all takes a link to a folder for the folder and empties what
// it points to; here only a real folder is entered.
bool remove_entry(const std::wstring& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return DeleteFileW(path.c_str()) != 0;
  bool emptied = true;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring_view name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        emptied = remove_entry(path + L"\\" + entry.cFileName, entry.dwFileAttributes) && emptied;
      } while (FindNextFileW(find, &entry));
      FindClose(find);
    }
  }
  // A junction or a link to a folder goes here as itself.
  return RemoveDirectoryW(path.c_str()) != 0 && emptied;
}

}  // namespace

bool remove_tree(const std::filesystem::path& path) {
  const std::wstring wide = std::filesystem::path(path).make_preferred().native();
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  }
  return remove_entry(wide, attributes);
}

}  // namespace kesa
