/*
 * The environment through getenv; Linux has no known data folder, so that lookup gives none.
 */
#include <cstdlib>

#include "base/paths.h"

namespace kesa {

const EnvLookup& process_env() {
  static const EnvLookup env = [](const char* name) -> const char* { return std::getenv(name); };
  return env;
}

std::optional<std::string> known_data_folder(std::string_view) { return std::nullopt; }

}  // namespace kesa
