// The app's one diagnostic: "kesa.log" in the data folder, one timestamped line per call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kesa::main {

inline constexpr std::uintmax_t LOG_LIMIT = 262'144;

// Appends "{seconds}.{millis} {message}\n". Never fails, never throws, takes no lock.
void log(std::string_view message) noexcept;

// Text a page or a link chose, made safe to put in a line: control characters (line breaks
// included, also U+0085, U+2028 and U+2029) become \xHH or \u{HHHH}, so one event stays one line.
// The log itself writes what it is given unchanged; callers that pass such text use this.
std::string one_line(std::string_view text);

// The pieces, for tests and the crash hook.
std::string log_line(std::int64_t unix_millis, std::string_view message);
void append_log(const std::string& file, std::string_view line) noexcept;

}  // namespace kesa::main
