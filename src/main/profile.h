// What differs between the Windows build and the Linux build, as data. The build picks one.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/paths.h"

namespace kesa {

struct Profile {
  std::string_view os_name;              // in "start {} on {}"
  std::string_view user_agent_platform;  // the HTTP client's user agent
  std::string_view release_list_path;
  std::string_view installer_path;
  std::string_view staged_installer_prefix;  // then the version, then the suffix
  std::string_view staged_installer_suffix;
  // Where the log goes; the other files of the data folder too, unless it names none and
  // the system has a folder of its own for them.
  std::optional<std::string> (*data_folder)(const EnvLookup&, std::string_view app_id);
  std::optional<std::string> (*system_data_folder)(std::string_view app_id);
  // Where the adapter serves the app's own pages. WebView2 has no schemes of an app's own
  // without an environment option, so Windows uses an https host under ".invalid", a name
  // that no resolver ever answers: if the adapter ever failed to answer for it, the request
  // would go nowhere rather than to whoever runs a server on a real name.
  std::string_view local_origin;
};

inline constexpr Profile WINDOWS_PROFILE{
    "windows",
    "Windows NT 10.0; Win64; x64",
    "/download/latest.json",
    "/download/KesaSetup.exe",
    "KesaSetup-",
    ".exe",
    &windows_data_folder,
    &known_data_folder,
    "https://app.kesa.invalid",
};

inline constexpr Profile LINUX_PROFILE{
    "linux",
    "X11; Linux x86_64",
    "/download/linux/latest.json",
    "/download/linux/KesaSetup.run",
    "KesaSetup-",
    ".run",
    &linux_data_folder,
    &known_data_folder,
    "kesa-ui://localhost",
};

// The profile of this build.
#ifdef _WIN32
inline constexpr const Profile& PROFILE = WINDOWS_PROFILE;
#else
inline constexpr const Profile& PROFILE = LINUX_PROFILE;
#endif

// The data folder of this build's profile for this process: the environment's, else the
// system's.
std::optional<std::filesystem::path> data_folder();

}  // namespace kesa
