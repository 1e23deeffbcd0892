// The URL Standard's percent-encode sets and percent-encoding, shared by the URL parser and
// the form encoder. Works on the bytes of UTF-8 text: every byte of a non-ASCII code point is
// in every set, so byte by byte gives the same result as code point by code point.
#pragma once

#include <string>
#include <string_view>

namespace kesa::url::detail {

struct EncodeSet {
  bool bits[256];
  constexpr bool has(char c) const { return bits[static_cast<unsigned char>(c)]; }
};

constexpr EncodeSet with(EncodeSet set, std::string_view extra) {
  for (char c : extra) set.bits[static_cast<unsigned char>(c)] = true;
  return set;
}

constexpr EncodeSet c0_control_set() {
  EncodeSet set{};
  for (int c = 0; c < 256; ++c) set.bits[c] = c < 0x20 || c > 0x7E;
  return set;
}

// https://url.spec.whatwg.org/#percent-encoded-bytes
inline constexpr EncodeSet C0_CONTROL_SET = c0_control_set();
inline constexpr EncodeSet FRAGMENT_SET = with(C0_CONTROL_SET, " \"<>`");
inline constexpr EncodeSet QUERY_SET = with(C0_CONTROL_SET, " \"#<>");
inline constexpr EncodeSet SPECIAL_QUERY_SET = with(QUERY_SET, "'");
inline constexpr EncodeSet PATH_SET = with(QUERY_SET, "?^`{}");
inline constexpr EncodeSet USERINFO_SET = with(PATH_SET, "/:;=@[\\]|");
inline constexpr EncodeSet COMPONENT_SET = with(USERINFO_SET, "$%&+,");
inline constexpr EncodeSet FORM_SET = with(COMPONENT_SET, "!'()~");

inline void percent_encode_byte(std::string& out, unsigned char byte) {
  static constexpr char hex[] = "0123456789ABCDEF";
  const char encoded[3] = {'%', hex[byte >> 4], hex[byte & 15]};
  out.append(encoded, 3);
}

// Appends text to out, every byte in the set as %XX; runs of bytes outside it in one go.
inline void percent_encode(std::string& out, std::string_view text, const EncodeSet& set) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!set.has(text[i])) continue;
    out.append(text, run, i - run);
    percent_encode_byte(out, static_cast<unsigned char>(text[i]));
    run = i + 1;
  }
  out.append(text, run, text.size() - run);
}

}  // namespace kesa::url::detail
