// application/x-www-form-urlencoded, as the URL Standard serializes it
// (https://url.spec.whatwg.org/#concept-urlencoded-serializer).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesa::form {

// name=value pairs joined with "&" in the order given, each side encoded as encode() does.
std::string urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

// One component: ASCII letters, digits and "*-._" stay, a space becomes "+", every other byte
// of the UTF-8 text becomes "%" and two upper-case hex digits.
std::string encode(std::string_view text);

}  // namespace kesa::form
