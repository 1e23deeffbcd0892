#include "main/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "main/config.h"
#include "main/profile.h"

namespace kesa::main {
namespace {

int open_append(const char* path) { return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644); }

}  // namespace

std::string log_line(std::int64_t unix_millis, std::string_view message) {
  if (unix_millis < 0) unix_millis = 0;
  std::string line = std::to_string(unix_millis / 1000);
  const auto ms = static_cast<int>(unix_millis % 1000);
  line += '.';
  line += static_cast<char>('0' + ms / 100);
  line += static_cast<char>('0' + ms / 10 % 10);
  line += static_cast<char>('0' + ms % 10);
  line += ' ';
  line += message;
  line += '\n';
  return line;
}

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

void log(std::string_view message) noexcept {
  try {
    auto folder = PROFILE.data_folder(process_env(), config::APP_ID);
    if (!folder) return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    std::string file = std::move(*folder);
    file += "/kesa.log";
    append_log(file, log_line(ms, message));
  } catch (...) {
    // Out of memory while building the line: the line is lost, as any other log failure.
  }
}

}  // namespace kesa::main
