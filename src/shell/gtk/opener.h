// The URL opener: the desktop's default handler for the address's scheme, through GIO.
#pragma once

#include <string>

#include "base/result.h"

namespace kesa::shell::gtk {

// Main thread. The handler runs as a process of its own, not waited for.
Result<void> open_uri(const std::string& uri);

}  // namespace kesa::shell::gtk
