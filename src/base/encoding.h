// base64url without padding (RFC 4648 section 5).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kesa {

std::string base64url(std::span<const std::uint8_t> bytes);
// True when text is exactly `length` characters of the base64url alphabet.
bool is_base64url(std::string_view text, std::size_t length);

}  // namespace kesa
