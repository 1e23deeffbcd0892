// Where the app keeps its files, by the rules of each desktop.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kesa {

// Reads one environment variable; null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;
// This process's environment, as UTF-8 (on Windows through the wide environment: the narrow
// one is in the ANSI code page). A value stays valid until the same name is read again on
// the same thread.
const EnvLookup& process_env();

// Paths made from UTF-8 text and back, on both systems: libstdc++'s own conversion of narrow
// text on Windows goes through the ANSI code page.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_of(const std::filesystem::path& path);

// Folders as plain text: the log builds its path on every call, and a filesystem::path
// splits itself into components each time it is made.
// XDG_DATA_HOME (else HOME/.local/share) / app id. None when neither variable is usable.
std::optional<std::string> linux_data_folder(const EnvLookup& env, std::string_view app_id);
// LOCALAPPDATA / app id, when LOCALAPPDATA is an absolute path; a relative or empty one would
// put the folder under the working folder or at the root of the current drive.
std::optional<std::string> windows_data_folder(const EnvLookup& env, std::string_view app_id);
// The system's own local application data folder (Windows' known folder) / app id; none on
// Linux, which has no such folder.
std::optional<std::string> known_data_folder(std::string_view app_id);

}  // namespace kesa
