/*
 * Reads and writes the main window's saved size, position and maximised flag as a small JSON
 * object. Loading rejects the whole file when width, height or maximized is missing, of the wrong
 * type or out of range. The position is optional and kept only when x and y are both present and
 * in range. Saving writes the same keys, adding x and y only as a pair, into the data folder.
 */
#include "shell/window_state.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/data_file.h"
#include "base/paths.h"

namespace kesa::shell {
namespace {

// Sizes outside this are not a window anyone had; positions far off any screen neither.
constexpr int MAX_EXTENT = 32768;

// Only JSON integers pass. Reading as long long before the range check keeps a value such as
// 5000000000 from wrapping into range when narrowed to int.
std::optional<int> read_int(const nlohmann::json& json, const char* key, int low, int high) {
  auto it = json.find(key);
  if (it == json.end() || !it->is_number_integer()) return std::nullopt;
  const auto value = it->get<long long>();
  if (value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::optional<WindowState> load_window_state_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  // Parsed without exceptions: bad JSON gives a discarded value, rejected just below.
  auto json = nlohmann::json::parse(text.str(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto width = read_int(json, "width", 1, MAX_EXTENT);
  auto height = read_int(json, "height", 1, MAX_EXTENT);
  auto maximized = json.find("maximized");
  if (!width || !height || maximized == json.end() || !maximized->is_boolean()) return std::nullopt;
  WindowState state{.width = *width, .height = *height, .maximized = maximized->get<bool>()};
  auto x = read_int(json, "x", -MAX_EXTENT, MAX_EXTENT);
  auto y = read_int(json, "y", -MAX_EXTENT, MAX_EXTENT);
  if (x && y) {
    state.x = x;
    state.y = y;
  }
  return state;
}

Result<void> save_window_state_file(const std::filesystem::path& file, const WindowState& state) {
  nlohmann::json json{{"width", state.width}, {"height", state.height}, {"maximized", state.maximized}};
  if (state.x && state.y) {
    json["x"] = *state.x;
    json["y"] = *state.y;
  }
  // Written like every file in the data folder: never through a link planted at its name.
  make_data_folder(utf8_of(file.parent_path()).c_str());
  const auto text = json.dump() + '\n';
  if (!replace_data_file(utf8_of(file).c_str(), text.data(), text.size())) {
    return fail("couldn't write " + utf8_of(file) + ": " + std::generic_category().message(errno));
  }
  return ok();
}

}  // namespace kesa::shell
