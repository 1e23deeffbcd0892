/*
 * Makes the failure side of a Result, with line breaks blanked and trailing blanks dropped.
 */
#include "base/result.h"

namespace kesa {

std::unexpected<std::string> fail(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return std::unexpected(std::move(line));
}

}  // namespace kesa
