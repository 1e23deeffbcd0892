// The Windows twin: a reparse point (a link) at the path is opened as itself, never followed;
// what is created inherits the user's own folder's permissions. Descriptors are the C
// runtime's, so callers hold the same int on both systems.
#include "base/win32.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <string>

#include "base/data_file.h"

namespace kesa {
namespace {

void set_errno(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: errno = EACCES; break;
    default: errno = EIO;
  }
}

}  // namespace

int open_data_file(const char* path, DataOpen how) noexcept {
  try {
    const std::wstring wide = win32::to_utf16(path);
    const DWORD access = how == DataOpen::Append ? FILE_APPEND_DATA : GENERIC_WRITE;
    HANDLE h = CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           how == DataOpen::Append ? OPEN_ALWAYS : CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      set_errno(GetLastError());
      return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), how == DataOpen::Append ? _O_APPEND : 0);
    if (fd < 0) CloseHandle(h);
    return fd;
  } catch (...) {
    errno = ENOMEM;
    return -1;
  }
}

bool make_data_folder(const char* path) noexcept {
  try {
    const std::wstring wide = win32::to_utf16(path);
    // Parents first; one that exists already is left as it is. "C:" itself is no folder to make.
    for (std::size_t i = 1; i <= wide.size(); ++i) {
      if (i < wide.size() && wide[i] != L'\\' && wide[i] != L'/') continue;
      const std::wstring part = wide.substr(0, i);
      if (part.size() == 2 && part[1] == L':') continue;
      if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  } catch (...) {
    return false;
  }
}

bool write_data_file(int fd, const char* data, std::size_t size) noexcept {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t left = size - done;
    const int n = _write(fd, data + done, static_cast<unsigned>(left > 0x40000000 ? 0x40000000 : left));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool replace_data_file(const char* path, const char* data, std::size_t size) noexcept {
  try {
    const std::string temp = std::string(path) + ".new";
    const std::wstring wide_temp = win32::to_utf16(temp);
    // A temporary left by a run that died midway is ours to drop.
    DeleteFileW(wide_temp.c_str());
    const int fd = open_data_file(temp.c_str(), DataOpen::Fresh);
    if (fd < 0) return false;
    const bool written = write_data_file(fd, data, size);
    const bool closed = _close(fd) == 0;
    if (!written || !closed ||
        !MoveFileExW(wide_temp.c_str(), win32::to_utf16(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
      const DWORD code = GetLastError();
      DeleteFileW(wide_temp.c_str());
      set_errno(code);
      return false;
    }
    return true;
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

// The data folder lies in the user's profile, which only the user may write.
std::optional<std::string> read_own_data_file(const char* path, std::size_t max) {
  try {
    const std::wstring wide = win32::to_utf16(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      return std::nullopt;
    }
    const int fd = _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    int n = 0;
    while ((n = _read(fd, buffer, sizeof buffer)) > 0 && text.size() <= max) text.append(buffer, static_cast<std::size_t>(n));
    _close(fd);
    if (n < 0 || text.size() > max) return std::nullopt;
    return text;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace kesa
