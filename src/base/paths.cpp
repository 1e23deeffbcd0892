#include "base/paths.h"

#include <cstdlib>

namespace kesa {
namespace {

// An empty or relative value is ignored, as the XDG base directory rules say.
std::optional<std::filesystem::path> absolute_var(const EnvLookup& env, const char* name) {
  const char* value = env(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

EnvLookup process_env() {
  return [](const char* name) -> const char* { return std::getenv(name); };
}

std::optional<std::filesystem::path> linux_data_folder(const EnvLookup& env, std::string_view app_id) {
  if (auto xdg = absolute_var(env, "XDG_DATA_HOME")) return *xdg / app_id;
  if (auto home = absolute_var(env, "HOME")) return *home / ".local" / "share" / app_id;
  return std::nullopt;
}

std::optional<std::filesystem::path> windows_data_folder(const EnvLookup& env, std::string_view app_id) {
  const char* value = env("LOCALAPPDATA");
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value) / app_id;
}

}  // namespace kesa
