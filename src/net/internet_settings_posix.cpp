/*
 * Reads nothing on POSIX systems: there are no such settings here, so the result is always none.
 */
#include "net/internet_settings.h"

namespace kesa::net {

std::optional<InternetSettings> read_internet_settings() { return std::nullopt; }

}  // namespace kesa::net
