// UTS #46 ToASCII, non-transitional, for the URL parser's domains: libidn2 on Linux, the
// project's own conversion (base/uts46.h) on Windows.
#pragma once

#include <string>
#include <string_view>

namespace kesa::url::detail {

enum class Idna {
  Ok,
  HyphenOrLength,  // refused only by IDNA2008's hyphen or DNS length rules
  Refused,
};

// Appends the ASCII form of text (UTF-8) to out when the answer is Ok.
Idna idna_to_ascii(std::string_view text, std::string& out);

}  // namespace kesa::url::detail
