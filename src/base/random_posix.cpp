/*
 * Fills 32 bytes from getrandom, looping because a call may return fewer bytes than asked or be
 * interrupted by a signal, which is retried.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kesa {

Result<std::array<std::uint8_t, 32>> random_32() {
  std::array<std::uint8_t, 32> out{};
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("getrandom: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace kesa
