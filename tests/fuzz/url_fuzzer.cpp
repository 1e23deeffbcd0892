// libFuzzer target for the URL parser and the form encoder. An input "text\0base" is parsed
// against the parsed base; plain text is parsed alone. Besides not crashing, a parsed URL
// must keep the Standard's promise that serializing and parsing again changes nothing. The
// input is also a host name for the project's own UTS #46 conversion, whose ASCII answer must
// be its own answer again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/form.h"
#include "base/url.h"
#include "base/uts46.h"

namespace {

std::string fields(const kesa::url::Url& u) {
  return u.href() + '\n' + u.protocol() + '\n' + u.username() + '\n' + u.password() + '\n' + u.host() + '\n' +
         u.hostname() + '\n' + u.port() + '\n' + u.pathname() + '\n' + u.search() + '\n' + u.hash() + '\n' +
         (u.has_query() ? "?" : "") + (u.has_fragment() ? "#" : "") + (u.has_host() ? "h" : "") +
         (u.has_opaque_path() ? "o" : "");
}

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& first, const std::string& second) {
  std::fprintf(stderr, "%s\ninput: %.*s\nfirst:\n%s\nagain:\n%s\n", what, static_cast<int>(input.size()), input.data(),
               first.c_str(), second.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = text.find('\0');
  const std::string_view input = text.substr(0, nul);
  std::optional<kesa::url::Url> url;
  if (nul == std::string_view::npos) {
    url = kesa::url::parse(input);
  } else if (const auto base = kesa::url::parse(text.substr(nul + 1))) {
    url = kesa::url::parse(input, *base);
  }
  if (url) {
    const std::string first = fields(*url);
    const auto again = kesa::url::parse(url->href());
    if (!again) fail("the serialized URL does not parse", input, first, "failure");
    const std::string second = fields(*again);
    if (second != first) fail("parsing the serialized URL gives another URL", input, first, second);
  }
  if (std::string ascii; kesa::url::detail::uts46_to_ascii(input, ascii)) {
    for (char c : ascii) {
      if (static_cast<unsigned char>(c) >= 0x80) fail("the ASCII form is not ASCII", input, ascii, "");
    }
    std::string again;
    if (!kesa::url::detail::uts46_to_ascii(ascii, again) || again != ascii) {
      fail("the ASCII form converts to something else", input, ascii, again);
    }
  }
  const std::string_view rest = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
  (void)kesa::form::urlencode({{std::string(input), std::string(rest)}});
  return 0;
}
