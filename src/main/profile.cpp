/*
 * Finds the data folder: the profile's choice for this environment first, else the system's own.
 */
#include "main/profile.h"

#include "main/config.h"

namespace kesa {

std::optional<std::filesystem::path> data_folder() {
  auto folder = PROFILE.data_folder(process_env(), config::APP_ID);
  if (!folder) folder = PROFILE.system_data_folder(config::APP_ID);
  if (!folder) return std::nullopt;
  return path_from_utf8(*folder);
}

}  // namespace kesa
