#include <algorithm>

#include "shell/shell.h"

namespace kesa::shell {

std::optional<std::string> recognise_deep_link(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes) {
  if (args.size() != 2) return std::nullopt;
  const std::string& link = args[1];
  const auto colon = link.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string scheme = link.substr(0, colon);
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (std::ranges::find(schemes, scheme) == schemes.end()) return std::nullopt;
  return link;
}

}  // namespace kesa::shell
