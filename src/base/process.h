// Starting another program detached on Windows: CreateProcessW, handles closed at once, never
// waited for.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace kesa {

// application may be empty (the command line's first word is searched for then).
Result<void> start_detached(const std::string& application, const std::string& command_line,
                            std::uint32_t creation_flags);

}  // namespace kesa
