/*
 * Windows file handles as C runtime descriptors rather than system handles.
 */
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/file.h"

namespace kesa {

Result<NativeFile> create_file(const std::filesystem::path& path) {
  int fd = -1;
  // No newline translation, no inheritance by child processes, and no other writer while the file
  // is open.
  if (_wsopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _SH_DENYWR,
                _S_IREAD | _S_IWRITE) != 0) {
    return fail(std::strerror(errno));
  }
  return fd;
}

Result<void> write_all(NativeFile file, std::span<const char> bytes) {
  while (!bytes.empty()) {
    // _write takes an unsigned count, so each call is capped at 0x40000000 bytes and the loop
    // writes the rest.
    const int n = _write(file, bytes.data(), static_cast<unsigned>(bytes.size() > 0x40000000 ? 0x40000000 : bytes.size()));
    if (n < 0) return fail(std::strerror(errno));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return ok();
}

void close_file(NativeFile file) { _close(file); }

}  // namespace kesa
