#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "main/log.h"

namespace kesa::main {
namespace {

int open_append(const char* path) { return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644); }

}  // namespace

// Opening first and creating the folder only when the open finds none keeps the common call
// to open, fstat, write and close; the effect is the same as creating the folder every time.
void append_log(const std::string& file, std::string_view line) noexcept {
  int fd = open_append(file.c_str());
  if (fd < 0 && errno == ENOENT) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
    fd = open_append(file.c_str());
  }
  if (fd < 0) return;
  // The end offset is the file's length; lseek is the cheapest way to ask for it.
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size > 0 && static_cast<std::uintmax_t>(size) > LOG_LIMIT) {
    // Too large: the old content goes and this line starts the new file. If the deletion
    // fails, the line is appended to the old file and the next call tries again.
    if (::unlink(file.c_str()) == 0) {
      ::close(fd);
      fd = open_append(file.c_str());
      if (fd < 0) return;
    }
  }
  // One write of the whole line, so lines of different threads never mix.
  [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace kesa::main
