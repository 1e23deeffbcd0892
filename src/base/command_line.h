// Windows command lines, as CommandLineToArgvW and the C runtime split them again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kesa {

// The argument in double quotes, with the backslashes before a quote (and at the end) doubled
// and each quote escaped, so it comes back as exactly one argument, unchanged.
std::string quote_argument(std::string_view arg);

// The program quoted, then each argument after one space; an argument that needs no quotes
// ("/S") is written as it is.
std::string command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace kesa
