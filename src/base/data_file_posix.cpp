/*
 * POSIX access to the app's data folder. Every open sets O_NOFOLLOW and creates files with mode
 * 0600, subject to the umask. replace_data_file builds on the open and write: it writes a ".new"
 * file beside the path and renames it over the path. Fixed 4096-byte buffers keep the folder and
 * replace paths free of heap allocation.
 */
#include "base/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kesa {

int open_data_file(const char* path, DataOpen how) noexcept {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  // Append opens or creates the file. Fresh adds O_EXCL, so any existing file or link at the name
  // fails with EEXIST.
  flags |= how == DataOpen::Append ? O_APPEND : O_EXCL;
  int fd;
  do fd = ::open(path, flags, 0600);
  while (fd < 0 && errno == EINTR);
  return fd;
}

bool make_data_folder(const char* path) noexcept {
  char buffer[4096];
  const std::size_t length = std::strlen(path);
  // Fails on an empty path, or one of 4096 bytes or more, which leaves no room for the terminator.
  if (length == 0 || length >= sizeof buffer) return false;
  std::memcpy(buffer, path, length + 1);
  // Parents first; one that exists already is left as it is.
  for (std::size_t i = 1; i <= length; ++i) {
    // Cuts the path at each slash and at its end. For example, "/a/b" makes "/a" and then "/a/b";
    // starting at index 1 skips the root slash.
    if (buffer[i] != '/' && buffer[i] != '\0') continue;
    const char kept = buffer[i];
    buffer[i] = '\0';
    if (::mkdir(buffer, 0700) != 0 && errno != EEXIST) return false;
    buffer[i] = kept;
  }
  struct stat st {};
  // EEXIST also covers a plain file at a name, so this final stat confirms a folder is really
  // there.
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_data_file(int fd, const char* data, std::size_t size) noexcept {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool replace_data_file(const char* path, const char* data, std::size_t size) noexcept {
  char temp[4096];
  const std::size_t length = std::strlen(path);
  static constexpr char SUFFIX[] = ".new";
  // sizeof SUFFIX is 5, counting the terminator, so 4091 bytes is the longest path that fits.
  if (length + sizeof SUFFIX > sizeof temp) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(temp, path, length);
  std::memcpy(temp + length, SUFFIX, sizeof SUFFIX);
  // A temporary left by a run that died midway is ours to drop.
  ::unlink(temp);
  const int fd = open_data_file(temp, DataOpen::Fresh);
  if (fd < 0) return false;
  const bool written = write_data_file(fd, data, size);
  // close may change errno, so the write's own errno is kept.
  const int saved = errno;
  if (::close(fd) != 0 || !written || ::rename(temp, path) != 0) {
    // A failed write reports its own errno, otherwise close's or rename's. errno is restored after
    // the unlink, so the unlink cannot overwrite it.
    const int err = written ? errno : saved;
    ::unlink(temp);
    errno = err;
    return false;
  }
  return true;
}

std::optional<std::string> read_own_data_file(const char* path, std::size_t max) {
  int fd;
  // O_NONBLOCK keeps the open from hanging on a FIFO at the name; the fstat check then rejects it
  // as not a regular file.
  do fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  // Another user who could write it could answer for this one.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0 &&
      static_cast<std::size_t>(st.st_size) <= max) {
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // A short read, such as a file that shrank after fstat, yields none rather than part of the
    // text.
    if (done == text.size()) out = std::move(text);
  }
  ::close(fd);
  return out;
}

}  // namespace kesa
