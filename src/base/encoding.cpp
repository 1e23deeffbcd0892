/*
 * Encodes bytes as unpadded base64url and checks text against that alphabet at an exact length.
 * Each full group of three bytes gives four characters, and a last one or two bytes give two or
 * three, with no "=" padding.
 */
#include "base/encoding.h"

namespace kesa {

std::string base64url(std::span<const std::uint8_t> bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Room for ceil(4n/3) characters: 5 bytes give (20 + 2) / 3 = 7, four for the first three bytes
  // and three for the last two.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes packed big-endian into 24 bits; each 6-bit slice, from the top down, picks one
    // character.
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = bytes[i] << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
  }
  return out;
}

bool is_base64url(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    bool fits = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
    if (!fits) return false;
  }
  return true;
}

}  // namespace kesa
