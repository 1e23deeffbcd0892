// The shell's own state files and the engine's cookie store, checked before use. One the app
// cannot use is moved aside under its name and the time (never deleted, so nothing of the
// user's is lost) and the default is used, so saving goes on and a start never stalls on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kesa::shell::gtk {

// The line for the app's log when the store was set aside (with its journal files), or was left
// as it is though it could not be checked (another process holds it), else none.
std::optional<std::string> check_cookie_store(const std::filesystem::path& file);

// The same for a small state file: one that is not a regular file, or is larger than
// `max_size`, is set aside.
std::optional<std::string> check_state_file(const std::filesystem::path& file, std::uintmax_t max_size);

}  // namespace kesa::shell::gtk
