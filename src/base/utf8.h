// UTF-8 checks for text that arrives from outside (URLs, JSON lines).
#pragma once

#include <string>
#include <string_view>

namespace kesa {

// True when text is well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF).
bool is_valid_utf8(std::string_view text);

// text with every ill-formed sequence replaced by U+FFFD, as the Encoding Standard's UTF-8
// decoder reads it (one replacement per maximal ill-formed subpart).
std::string to_valid_utf8(std::string_view text);

}  // namespace kesa
