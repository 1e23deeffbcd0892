#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/data_file.h"
#include "main/log.h"

namespace kesa::main {
namespace {

int open_append(const char* path) { return open_data_file(path, DataOpen::Append); }

}  // namespace

// Opening first and creating the folder only when the open finds none keeps the common call
// to open, fstat, write and close; the effect is the same as creating the folder every time.
void append_log(const std::string& file, std::string_view line) noexcept {
  int fd = open_append(file.c_str());
  if (fd < 0 && errno == ENOENT) {
    const auto folder = std::filesystem::path(file).parent_path();
    if (make_data_folder(folder.c_str())) fd = open_append(file.c_str());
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
  (void)write_data_file(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace kesa::main
