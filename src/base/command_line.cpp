#include "base/command_line.h"

namespace kesa {

std::string quote_argument(std::string_view arg) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there each one is doubled and the quote escaped.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string out = quote_argument(program);
  for (const auto& arg : args) {
    out += ' ';
    const bool plain = !arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos;
    out += plain ? arg : quote_argument(arg);
  }
  return out;
}

}  // namespace kesa
