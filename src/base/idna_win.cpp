#include "base/idna.h"
#include "base/win32.h"

namespace kesa::url::detail {
namespace {

// IdnToAscii gives one error for every refusal: look for what only the hyphen and length
// rules would refuse, so the caller can try label by label.
bool breaks_hyphen_or_length(std::wstring_view domain) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= domain.size(); ++i) {
    if (i < domain.size() && domain[i] != L'.') continue;
    const std::wstring_view label = domain.substr(start, i - start);
    if (label.size() > 63 || label.starts_with(L'-') || label.ends_with(L'-') ||
        (label.size() >= 4 && label[2] == L'-' && label[3] == L'-')) {
      return true;
    }
    start = i + 1;
  }
  return domain.size() > 253;
}

}  // namespace

Idna idna_to_ascii(std::string_view text, std::string& out) {
  const std::wstring wide = win32::to_utf16(text);
  wchar_t result[1024];
  const int n = IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), result, 1024);
  if (n > 0) {
    std::string ascii;
    for (int i = 0; i < n; ++i) {
      if (result[i] >= 0x80) return Idna::Refused;
      ascii += static_cast<char>(result[i]);
    }
    out += ascii;
    return Idna::Ok;
  }
  return breaks_hyphen_or_length(wide) ? Idna::HyphenOrLength : Idna::Refused;
}

}  // namespace kesa::url::detail
