/*
 * Picks the app's data folder from environment variables read through a given lookup, and converts
 * paths to and from UTF-8. Each folder is the base value joined with the app id; nothing checks
 * that it exists.
 */
#include "base/paths.h"

#include <cctype>


namespace kesa {
namespace {

// An empty or relative value is ignored, as the XDG base directory rules say.
const char* absolute_var(const EnvLookup& env, const char* name) {
  const char* value = env(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

std::string join(const char* folder, std::string_view more, std::string_view app_id) {
  std::string out(folder);
  // "/home/u" and "/home/u/" both give "/home/u/.local/share/" plus the id.
  if (!out.ends_with('/')) out += '/';
  out += more;
  out += app_id;
  return out;
}

}  // namespace

std::optional<std::string> linux_data_folder(const EnvLookup& env, std::string_view app_id) {
  if (const char* xdg = absolute_var(env, "XDG_DATA_HOME")) return join(xdg, "", app_id);
  if (const char* home = absolute_var(env, "HOME")) return join(home, ".local/share/", app_id);
  return std::nullopt;
}

std::optional<std::string> windows_data_folder(const EnvLookup& env, std::string_view app_id) {
  const char* value = env("LOCALAPPDATA");
  if (value == nullptr) return std::nullopt;
  const std::string_view v(value);
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  // A drive path needs a letter, a colon and a separator, as "C:\Users"; "C:" or "C:foo" is
  // relative to that drive's current folder.
  const bool drive = v.size() >= 3 && std::isalpha(static_cast<unsigned char>(v[0])) && v[1] == ':' && separator(v[2]);
  // A share path starts with exactly two separators and then a name, as "\\server\share".
  const bool share = v.size() >= 3 && separator(v[0]) && separator(v[1]) && !separator(v[2]);
  if (!drive && !share) return std::nullopt;
  return join(value, "", app_id);
}

}  // namespace kesa

namespace kesa {

std::filesystem::path path_from_utf8(std::string_view text) {
  // Taken as char8_t, so std::filesystem reads the bytes as UTF-8 and not in the narrow code page.
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

}  // namespace kesa
