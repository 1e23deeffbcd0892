// Where the app keeps its files, by the rules of each desktop.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace kesa {

// Reads one environment variable; null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;
EnvLookup process_env();

// XDG_DATA_HOME (else HOME/.local/share) / app id. None when neither variable is usable.
std::optional<std::filesystem::path> linux_data_folder(const EnvLookup& env, std::string_view app_id);
// LOCALAPPDATA / app id.
std::optional<std::filesystem::path> windows_data_folder(const EnvLookup& env, std::string_view app_id);

}  // namespace kesa
