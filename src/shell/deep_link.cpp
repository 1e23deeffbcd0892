#include <algorithm>

#include "base/url.h"
#include "shell/shell.h"

namespace kesa::shell {

std::optional<std::string> recognise_deep_link(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes) {
  if (args.size() != 2) return std::nullopt;
  // An absolute URL is one the parser reads without a base.
  auto url = url::parse(args[1]);
  if (!url) return std::nullopt;
  if (std::ranges::find(schemes, url->scheme()) == schemes.end()) return std::nullopt;
  return args[1];
}

}  // namespace kesa::shell
