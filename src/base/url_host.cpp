/*
 * Turns a URL's host text into its serialized host, following the WHATWG host parser. Bracketed
 * text becomes a canonical IPv6 literal, and the host of a non-special URL is percent-encoded as
 * an opaque host. Any other host is percent-decoded, mapped to ASCII, checked for forbidden code
 * points and, when its last label is numeric, rewritten as a dotted IPv4 address. Non-ASCII
 * domains go through idna_to_ascii, retried label by label when it reports only a hyphen or length
 * error. Each parser writes into out and returns false on failure, when out may hold partial text.
 */
#include "base/url_host.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/idna.h"
#include "base/percent_encode.h"
#include "base/utf8.h"

namespace kesa::url::detail {
namespace {

constexpr int END = -1;

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Any other byte, and END, give -1, so callers test for >= 0.
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// https://url.spec.whatwg.org/#forbidden-host-code-point
bool is_forbidden_host(char c) {
  // '%' is absent here because an opaque host may keep percent escapes; is_forbidden_domain adds
  // it for domains.
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// https://url.spec.whatwg.org/#forbidden-domain-code-point
bool is_forbidden_domain(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x1F || byte == 0x7F || c == '%' || is_forbidden_host(c);
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// https://url.spec.whatwg.org/#concept-ipv6-parser
bool parse_ipv6(std::string_view input, std::string& out) {
  // address starts all zero, so the pieces that "::" stands for need no writing. compress is the
  // index where "::" stood, -1 until one is seen.
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? static_cast<unsigned char>(input[i]) : END; };
  // A leading ':' must be "::". It sets compress and piece_index to 1, and piece 0 stays zero.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != END) {
    if (piece_index == 8) return false;
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // A piece has at most four hex digits; a fifth leaves p on a hex digit, which then fails as an
    // unexpected byte.
    while (length < 4 && hex_value(at(p)) >= 0) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return false;
      // p goes back to the piece's first digit so the digits are reread as decimal. More than six
      // pieces leave no room for the two IPv4 pieces.
      p -= length;
      if (piece_index > 6) return false;
      int numbers_seen = 0;
      while (at(p) != END) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return false;
          ++p;
        }
        if (!is_digit(at(p))) return false;
        while (is_digit(at(p))) {
          const int number = at(p) - '0';
          // A part starting with 0 and followed by another digit fails here, unlike in a plain
          // IPv4 host.
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return false;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return false;
          ++p;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    // A single trailing ':' fails; a second ':' is handled as compress on the next pass.
    if (at(p) == ':') {
      ++p;
      if (at(p) == END) return false;
    } else if (at(p) != END) {
      return false;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Moves the pieces written after compress to the end, last first. For "::1", the 1 sits in
    // piece 1 with compress 1, and one swap moves it to piece 7.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return false;
  }

  // https://url.spec.whatwg.org/#concept-ipv6-serializer
  int longest_index = -1;
  // longest_size starts at 1, so only a run of two or more zero pieces is compressed, and the
  // first of equal runs wins. The check after the loop covers a run that reaches piece 7.
  int longest_size = 1;
  int found_index = -1;
  int found_size = 0;
  for (int i = 0; i < 8; ++i) {
    if (address[i] != 0) {
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      found_index = -1;
      found_size = 0;
    } else {
      if (found_index == -1) found_index = i;
      ++found_size;
    }
  }
  const int compressed = found_size > longest_size ? found_index : longest_index;
  static constexpr char hex[] = "0123456789abcdef";
  out += '[';
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    // Zero pieces are skipped after "::" until the first nonzero one: 1:0:0:0:0:0:0:2 gives
    // "[1::2]".
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compressed == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool leading = true;
    // Leading zero nibbles are dropped but the last is always written, so 0 prints as "0" and
    // 0x0a0b as "a0b".
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (address[i] >> shift) & 15;
      if (leading && digit == 0 && shift != 0) continue;
      leading = false;
      out += hex[digit];
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return true;
}

// https://url.spec.whatwg.org/#ipv4-number-parser. Values above 2^32 fail later whatever
// they are, so they are only counted up to a little past it.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part fails, such as the middle of "1..2". "0x" alone has no digits left and reads as
  // 0.
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    const int digit = hex_value(static_cast<unsigned char>(c));
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    // Once value passes 2^32 it stops growing, so a long number cannot overflow; any value that
    // large then fails the range checks in parse_ipv4.
    if (value <= (1ULL << 32)) value = value * radix + static_cast<unsigned>(digit);
  }
  return value;
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_number(std::string_view input) {
  // One trailing dot is ignored, so "a.1." ends in a number, while the empty last label of "a.."
  // does not.
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(c);
  if (digits) return true;
  // The hex form needs only the prefix, so "a.0x" counts, and parse_ipv4 reads that label as 0.
  if (last.size() < 2 || last[0] != '0' || (last[1] != 'x' && last[1] != 'X')) return false;
  for (char c : last.substr(2)) {
    if (hex_value(static_cast<unsigned char>(c)) < 0) return false;
  }
  return true;
}

// https://url.spec.whatwg.org/#concept-ipv4-parser and #concept-ipv4-serializer
bool parse_ipv4(std::string_view input, std::string& out) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = input.find('.', start);
    const std::string_view part =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A fifth part fails before it is parsed.
    if (count == numbers.size()) return false;
    const auto number = parse_ipv4_number(part);
    if (!number) return false;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  // The last part fills the bytes the others leave, so with count parts it must be below 256^(5 -
  // count): 2^32 for one part and 256 for four.
  if (numbers[count - 1] >= (1ULL << (8 * (5 - count)))) return false;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 255);
    if (shift != 0) out += '.';
  }
  return true;
}

// https://url.spec.whatwg.org/#concept-opaque-host-parser
bool parse_opaque_host(std::string_view input, std::string& out) {
  // Only the forbidden host bytes fail. '%' and non-ASCII bytes are kept, and encoding with the C0
  // control set escapes the rest.
  for (char c : input) {
    if (is_forbidden_host(c)) return false;
  }
  percent_encode(out, input, C0_CONTROL_SET);
  return true;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Only a '%' followed by two hex digits decodes; a lone or malformed '%' is copied as it is.
    if (input[i] == '%' && i + 2 < input.size() && hex_value(static_cast<unsigned char>(input[i + 1])) >= 0 &&
        hex_value(static_cast<unsigned char>(input[i + 2])) >= 0) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(input[i + 2])));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

// The length of the label separator at text[i] (".", or one of the full stops that UTS #46
// maps to it), or 0.
std::size_t separator_length(std::string_view text, std::size_t i) {
  // Called only with i < text.size(). substr shortens near the end, so a partial sequence does not
  // match.
  if (text[i] == '.') return 1;
  const std::string_view rest = text.substr(i, 3);
  if (rest == "\xE3\x80\x82" || rest == "\xEF\xBC\x8E" || rest == "\xEF\xBD\xA1") return 3;
  return 0;
}

// "XN--" and "xn--" both start an ACE label, which still has to go through ToASCII.
bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

// https://url.spec.whatwg.org/#concept-domain-to-ascii for a domain that is not all ASCII.
bool domain_to_ascii(std::string_view domain, std::string& out) {
  const Idna rc = idna_to_ascii(domain, out);
  if (rc == Idna::Ok) return true;
  // The system's ToASCII also applies IDNA2008's hyphen and length rules, which the Standard
  // turns off (CheckHyphens and VerifyDnsLength false). Then go label by label so that only
  // the labels that need ToASCII meet those rules; plain ASCII labels are kept, lower-cased.
  if (rc != Idna::HyphenOrLength) return false;
  out.clear();
  std::size_t start = 0;
  // i runs up to domain.size() inclusive, where the separator length is taken as 1 so the last
  // label is closed like the others. Each separator, of one or three bytes, becomes a single '.'.
  for (std::size_t i = 0; i <= domain.size(); ++i) {
    const std::size_t separator = i < domain.size() ? separator_length(domain, i) : 1;
    if (separator == 0) continue;
    const std::string_view label = domain.substr(start, i - start);
    if (start != 0) out += '.';
    if (is_ascii(label) && !starts_with_ace_prefix(label)) {
      for (char c : label) out += ascii_lower(c);
    } else if (idna_to_ascii(label, out) != Idna::Ok) {
      return false;
    }
    // i skips the rest of a multi-byte separator, and start points past it.
    i += separator - 1;
    start = i + 1;
  }
  return true;
}

// https://url.spec.whatwg.org/#concept-host-parser, the domain half.
bool parse_domain(std::string_view input, std::string& out) {
  std::string decoded;
  std::string_view domain = input;
  // Decoding happens only when a '%' appears, which avoids a copy; "%41.com" decodes to "A.com"
  // and becomes "a.com".
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
  }
  // out is empty here; the host is built in it and checked there.
  if (is_ascii(domain)) {
    // An ASCII domain is only lower-cased, whatever ToASCII would say of it.
    out.resize(domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) out[i] = ascii_lower(domain[i]);
  } else {
    // Bytes that are not UTF-8 decode to U+FFFD, which ToASCII refuses; U+0000 would come
    // out of it unchanged and is a forbidden domain code point.
    if (domain.find('\0') != std::string_view::npos || !is_valid_utf8(domain)) return false;
    if (!domain_to_ascii(domain, out)) return false;
  }
  // Any input that maps to nothing fails here.
  if (out.empty()) return false;
  for (char c : out) {
    if (is_forbidden_domain(c)) return false;
  }
  if (ends_in_number(out)) {
    // out is moved into number and then cleared, since a moved-from string's content is
    // unspecified, so parse_ipv4 writes into an empty out.
    const std::string number = std::move(out);
    out.clear();
    return parse_ipv4(number, out);
  }
  return true;
}

}  // namespace

bool parse_host(std::string_view input, HostKind kind, std::string& out) {
  // A leading '[' commits to IPv6 whatever the kind, and ']' must be the last byte; the result
  // keeps its brackets, so "[::1]" gives "[::1]".
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    return parse_ipv6(input.substr(1, input.size() - 2), out);
  }
  // Opaque hosts skip percent-decoding, ASCII mapping and the IPv4 rewrite.
  if (kind == HostKind::Opaque) return parse_opaque_host(input, out);
  return parse_domain(input, out);
}

}  // namespace kesa::url::detail
