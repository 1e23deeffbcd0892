#include <chrono>
#include <mutex>

#include "base/data_file.h"
#include "base/paths.h"
#include "base/win32.h"
#include "main/log.h"

namespace kesa::main {
namespace {

HANDLE open_append(const std::wstring& path) {
  // Appending only, so concurrent writers never overwrite each other; others may read the
  // log and delete it while it is open.
  // A link planted at the log's name is opened as itself, never followed.
  return CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Windows appends each write whole at the end, but Wine does not between handles, and lines
// of this process's threads were lost there. One lock keeps them whole on both; a crash line
// that finds it held waits a moment and writes anyway, so a crash can never hang on it.
std::timed_mutex append_mu;

}  // namespace

void append_log(const std::string& file, std::string_view line) noexcept {
  try {
    std::unique_lock lock(append_mu, std::chrono::seconds(1));
    const std::wstring path = win32::to_utf16(file);
    win32::Handle handle(open_append(path));
    if (!handle && GetLastError() == ERROR_PATH_NOT_FOUND) {
      if (make_data_folder(utf8_of(path_from_utf8(file).parent_path()).c_str())) {
        handle = win32::Handle(open_append(path));
      }
    }
    if (!handle) return;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(handle.get(), &size) && static_cast<std::uintmax_t>(size.QuadPart) > LOG_LIMIT) {
      // Too large: the old content goes and this line starts the new file. A file deleted
      // while a handle is open stays until the handle closes, so this one closes first. If
      // the deletion fails, the line is appended to the old file and the next call tries again.
      handle = win32::Handle();
      DeleteFileW(path.c_str());
      handle = win32::Handle(open_append(path));
      if (!handle) return;
    }
    // One write of the whole line at the end of the file as it is at that moment, so lines of
    // different threads and processes never mix or overwrite each other.
    OVERLAPPED at_end{};
    at_end.Offset = 0xFFFFFFFF;
    at_end.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    WriteFile(handle.get(), line.data(), static_cast<DWORD>(line.size()), &written, &at_end);
  } catch (...) {
    // Out of memory for the wide path: the line is lost, as any other log failure.
  }
}

}  // namespace kesa::main
