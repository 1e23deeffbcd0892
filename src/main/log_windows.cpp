#include "base/win32.h"

#include <io.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "base/data_file.h"
#include "base/paths.h"
#include "main/log.h"

namespace kesa::main {
namespace {

// Appending only, never following a link planted at the log's name.
int open_append(const std::string& file) { return open_data_file(file.c_str(), DataOpen::Append); }

// Windows appends each write whole at the end, but Wine does not between handles, and lines
// of this process's threads were lost there. One lock keeps them whole on both; a crash line
// that finds it held waits a moment and writes anyway, so a crash can never hang on it.
std::timed_mutex append_mu;

}  // namespace

void append_log(const std::string& file, std::string_view line) noexcept {
  try {
    std::unique_lock lock(append_mu, std::chrono::seconds(1));
    int fd = open_append(file);
    if (fd < 0 && errno == ENOENT) {
      if (make_data_folder(utf8_of(path_from_utf8(file).parent_path()).c_str())) fd = open_append(file);
    }
    if (fd < 0) return;
    const long long size = _filelengthi64(fd);
    if (size > 0 && static_cast<std::uintmax_t>(size) > LOG_LIMIT) {
      // Too large: the old content goes and this line starts the new file. A file deleted
      // while a handle is open stays until the handle closes, so this one closes first. If
      // the deletion fails, the line is appended to the old file and the next call tries again.
      _close(fd);
      DeleteFileW(win32::to_utf16(file).c_str());
      fd = open_append(file);
      if (fd < 0) return;
    }
    // One write of the whole line at the end of the file as it is at that moment, so lines of
    // different threads and processes never mix or overwrite each other.
    OVERLAPPED at_end{};
    at_end.Offset = 0xFFFFFFFF;
    at_end.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    WriteFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), line.data(), static_cast<DWORD>(line.size()), &written,
              &at_end);
    _close(fd);
  } catch (...) {
    // Out of memory for the wide path: the line is lost, as any other log failure.
  }
}

}  // namespace kesa::main
