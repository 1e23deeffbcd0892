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
const EnvLookup& process_env();

// Folders as plain text: the log builds its path on every call, and a filesystem::path
// splits itself into components each time it is made.
// XDG_DATA_HOME (else HOME/.local/share) / app id. None when neither variable is usable.
std::optional<std::string> linux_data_folder(const EnvLookup& env, std::string_view app_id);
// LOCALAPPDATA / app id.
std::optional<std::string> windows_data_folder(const EnvLookup& env, std::string_view app_id);

}  // namespace kesa
