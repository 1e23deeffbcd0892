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

// The pieces, for tests and the crash hook.
std::string log_line(std::int64_t unix_millis, std::string_view message);
void append_log(const std::string& file, std::string_view line) noexcept;

}  // namespace kesa::main
