// Failures are values carrying one line of text; nothing throws across module boundaries.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kesa {

template <typename T>
using Result = std::expected<T, std::string>;

// The failure side of a Result. Line breaks are folded into blanks so the text always fits
// on one log line.
std::unexpected<std::string> fail(std::string_view text);

inline Result<void> ok() { return {}; }

}  // namespace kesa
