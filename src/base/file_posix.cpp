/*
 * POSIX file handles: plain descriptors from open(2), written in a loop, and trees removed through
 * std::filesystem.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file.h"

namespace kesa {

Result<NativeFile> create_file(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor out of programs this process starts; the 0644 mode is reduced
  // by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::strerror(errno));
  return fd;
}

Result<void> write_all(NativeFile file, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(file, bytes.data(), bytes.size());
    if (n < 0) {
      // An interrupted write is retried; a short write only moves the span past the bytes already
      // written.
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return ok();
}

void close_file(NativeFile file) { ::close(file); }

// libstdc++ walks the folder without following links, and removes a link as itself.
bool remove_tree(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  return !error;
}

}  // namespace kesa
