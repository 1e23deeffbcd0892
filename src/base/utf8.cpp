/*
 * Checks and repairs UTF-8 with one shared scanner. sequence_length gives the length of a
 * well-formed sequence at a position, or 0 together with the point where decoding should resume.
 * is_valid_utf8 stops at the first 0 and skips 8-byte all-ASCII blocks. to_valid_utf8 writes one
 * replacement for each ill-formed stretch and copies everything else.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace kesa {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The length of the well-formed sequence that starts at text[i], or 0. `end` is where the
// Encoding Standard's decoder would resume after an ill-formed one.
std::size_t sequence_length(std::string_view text, std::size_t i, std::size_t& end) {
  const auto lead = static_cast<unsigned char>(text[i]);
  end = i + 1;
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // The narrower second-byte range refuses overlong forms after E0 and surrogates after ED; F0
    // and F4 narrow it the same way.
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 0; k < need; ++k) {
    // end keeps every byte accepted so far: for E1 80 41 it stops at the 41, so E1 80 gets one
    // replacement and the 41 is kept.
    if (end >= text.size()) return 0;
    const auto byte = static_cast<unsigned char>(text[end]);
    if (byte < lower || byte > upper) return 0;
    lower = 0x80;
    upper = 0xBF;
    ++end;
  }
  return need + 1;
}

bool ascii_word(std::string_view text, std::size_t i) {
  std::uint64_t word;
  std::memcpy(&word, text.data() + i, sizeof word);
  return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 8 <= text.size() && ascii_word(text, i)) {
      i += 8;
      continue;
    }
    std::size_t end;
    const std::size_t length = sequence_length(text, i, end);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end;
    const std::size_t length = sequence_length(text, i, end);
    if (length == 0) {
      out += REPLACEMENT;
      i = end;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace kesa
