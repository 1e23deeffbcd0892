/*
 * Converts a UTF-8 domain name to ASCII in stages: strict decoding, mapping through the generated
 * status table, NFC, then a split on dots. Each xn-- label is Punycode-decoded, and each label is
 * checked and its right-to-left content noted. If any right-to-left content was seen, every label
 * then gets the bidi check. The result is built locally and appended to out only on success, with
 * non-ASCII labels encoded behind xn--.
 */
#include "base/uts46.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesa::url::detail {
namespace {

// One row per run of code points sharing a status, reaching up to the next row's first; a MAPPED
// row's replacement is length code points from index at in MAPPINGS.
struct StatusRange {
  char32_t first;
  std::uint8_t status;
  std::uint8_t length;  // of the mapping
  std::uint16_t at;     // in MAPPINGS
};
struct FlagRun {
  char32_t first;
  std::uint16_t flags;
};
// Only nonzero classes are listed; combining_class gives 0 to any code point not found.
struct CombiningClass {
  char32_t cp;
  std::uint8_t value;
};
struct Decomposition {
  char32_t cp, first, second;  // second is 0 for a singleton
};
struct Composition {
  char32_t first, second, composed;
};

#include "idna_table.inc"

enum Status : std::uint8_t { VALID, DEVIATION, MAPPED, IGNORED, DISALLOWED };

// The classes cmake/idna_table.mjs gives each code point that may stand in a label.
enum Flag : std::uint16_t {
  MARK = 1,
  VIRAMA = 2,
  JOINS_LEFT = 4,   // Joining_Type L or D
  TRANSPARENT = 8,  // Joining_Type T
  JOINS_RIGHT = 16,  // Joining_Type R or D
  BIDI_L = 32,
  BIDI_R_AL = 64,
  BIDI_AN = 128,
  BIDI_EN = 256,
  IN_RTL_LABEL = 512,  // R AL AN EN ES CS ET ON BN NSM
  IN_LTR_LABEL = 1024,  // L EN ES CS ET ON BN NSM
  ENDS_RTL = 2048,  // R AL EN AN
  ENDS_LTR = 4096,  // L EN
  BIDI_NSM = 8192,
};

constexpr char32_t ZWNJ = 0x200C;
constexpr std::size_t MAX_LABEL = 1024;  // code points of a label that needs Punycode
constexpr char32_t ZWJ = 0x200D;

// The entry of a table sorted by its first field that covers cp.
template <typename T, std::size_t N>
const T& covering(const T (&table)[N], char32_t cp) {
  // upper_bound finds the first row starting after cp, so the row before it is the last starting
  // at or below cp; the first row must start at or below every cp looked up.
  const auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                                   [](char32_t c, const T& row) { return c < row.first; });
  return *(it - 1);
}

std::uint16_t flags(char32_t cp) { return covering(idna_table::FLAGS, cp).flags; }
bool has(char32_t cp, std::uint16_t flag) { return (flags(cp) & flag) != 0; }

std::uint8_t combining_class(char32_t cp) {
  const auto& table = idna_table::CCC;
  const auto it = std::lower_bound(std::begin(table), std::end(table), cp,
                                   [](const CombiningClass& row, char32_t c) { return row.cp < c; });
  return it != std::end(table) && it->cp == cp ? it->value : 0;
}

// ---- NFC ----

constexpr char32_t S_BASE = 0xAC00, L_BASE = 0x1100, V_BASE = 0x1161, T_BASE = 0x11A7;
constexpr char32_t L_COUNT = 19, V_COUNT = 21, T_COUNT = 28, N_COUNT = V_COUNT * T_COUNT;
constexpr char32_t S_COUNT = L_COUNT * N_COUNT;

void decompose(char32_t cp, std::u32string& out) {
  // Hangul syllables decompose by arithmetic: for U+AC01, s = 1 gives L U+1100, V U+1161 and,
  // since 1 % 28 is 1, T U+11A8; when s % 28 is 0 there is no T.
  if (cp >= S_BASE && cp < S_BASE + S_COUNT) {
    const char32_t s = cp - S_BASE;
    out += L_BASE + s / N_COUNT;
    out += V_BASE + (s % N_COUNT) / T_COUNT;
    if (s % T_COUNT != 0) out += T_BASE + s % T_COUNT;
    return;
  }
  const auto& table = idna_table::DECOMPOSITIONS;
  const auto it = std::lower_bound(std::begin(table), std::end(table), cp,
                                   [](const Decomposition& row, char32_t c) { return row.cp < c; });
  if (it == std::end(table) || it->cp != cp) {
    out += cp;
    return;
  }
  decompose(it->first, out);
  if (it->second != 0) decompose(it->second, out);
}

std::optional<char32_t> compose(char32_t first, char32_t second) {
  // Hangul composes by arithmetic too: U+1100 with U+1161 gives U+AC00, and that LV syllable with
  // U+11A8 gives U+AC01.
  if (first >= L_BASE && first < L_BASE + L_COUNT && second >= V_BASE && second < V_BASE + V_COUNT) {
    return S_BASE + ((first - L_BASE) * V_COUNT + (second - V_BASE)) * T_COUNT;
  }
  if (first >= S_BASE && first < S_BASE + S_COUNT && (first - S_BASE) % T_COUNT == 0 && second > T_BASE &&
      second < T_BASE + T_COUNT) {
    return first + (second - T_BASE);
  }
  const auto& table = idna_table::COMPOSITIONS;
  const auto it = std::lower_bound(std::begin(table), std::end(table), std::pair{first, second},
                                   [](const Composition& row, std::pair<char32_t, char32_t> key) {
                                     return std::pair{row.first, row.second} < key;
                                   });
  if (it != std::end(table) && it->first == first && it->second == second) return it->composed;
  return std::nullopt;
}

std::u32string nfc(std::u32string_view text) {
  std::u32string d;
  for (char32_t cp : text) decompose(cp, d);
  // Canonical order: each run of non-starters sorted by class, stably.
  for (std::size_t i = 0; i < d.size();) {
    if (combining_class(d[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < d.size() && combining_class(d[end]) != 0) ++end;
    std::stable_sort(d.begin() + static_cast<std::ptrdiff_t>(i), d.begin() + static_cast<std::ptrdiff_t>(end),
                     [](char32_t a, char32_t b) { return combining_class(a) < combining_class(b); });
    i = end;
  }
  std::u32string out;
  // Index in out of the last starter, the one that later code points may compose with; it is empty
  // until a starter is seen, so leading marks never compose.
  std::optional<std::size_t> starter;
  int last_class = -1;
  for (char32_t cp : d) {
    const int klass = combining_class(cp);
    // A mark is blocked when an uncombined code point of the same or higher class lies between it
    // and the starter: after an uncombined class-230 mark, a second class-230 mark fails
    // last_class < klass. Two starters combine only when adjacent.
    if (starter && (last_class < klass || (last_class == 0 && out.size() == *starter + 1))) {
      // Not blocked from the last starter: a class above every one between, or right after it.
      if (const auto composed = compose(out[*starter], cp)) {
        out[*starter] = *composed;
        continue;
      }
    }
    if (klass == 0) starter = out.size();
    last_class = klass;
    out += cp;
  }
  return out;
}

// ---- Punycode ----

constexpr std::uint32_t BASE = 36, T_MIN = 1, T_MAX = 26, SKEW = 38, DAMP = 700, INITIAL_BIAS = 72,
                        INITIAL_N = 128;

// Punycode bias adaptation: delta is divided by DAMP for the first code point and by 2 after that,
// raised by delta / points, and then cut down in steps of BASE - T_MIN, each of which adds BASE to
// the result.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / DAMP : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((BASE - T_MIN) * T_MAX) / 2) {
    delta /= BASE - T_MIN;
    k += BASE;
  }
  return k + (BASE - T_MIN + 1) * delta / (delta + SKEW);
}

char digit_char(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::optional<std::uint32_t> digit_value(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '0' && c <= '9') return c - '0' + 26;
  return std::nullopt;
}

// Clamps k - bias to T_MIN..T_MAX; with the initial bias 72, k = 36 and k = 72 give 1, and k = 108
// gives 26.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  return k <= bias ? T_MIN : k >= bias + T_MAX ? T_MAX : k - bias;
}

// Everything before the last hyphen is copied as literal code points. Each variable-length integer
// after it moves the insertion point and the code point n. A truncated integer, a non-digit, an
// overflow or a code point beyond U+10FFFF fails the whole decode.
std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string out;
  const std::size_t dash = input.rfind('-');
  if (dash != std::string_view::npos) {
    for (char c : input.substr(0, dash)) out += static_cast<unsigned char>(c);
    input.remove_prefix(dash + 1);
  }
  std::uint32_t n = INITIAL_N, i = 0, bias = INITIAL_BIAS;
  for (std::size_t p = 0; p < input.size();) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = BASE;; k += BASE) {
      if (p == input.size()) return std::nullopt;
      const auto d = digit_value(input[p++]);
      if (!d || *d > (UINT32_MAX - i) / w) return std::nullopt;
      i += *d * w;
      const std::uint32_t t = threshold(k, bias);
      if (*d < t) break;
      if (w > UINT32_MAX / (BASE - t)) return std::nullopt;
      w *= BASE - t;
    }
    const auto points = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, points, old_i == 0);
    // Refusing a move past U+10FFFF also keeps n from overflowing.
    if (i / points > 0x10FFFF - n) return std::nullopt;
    n += i / points;
    i %= points;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

// None when a step overflows, as RFC 3492 asks.
std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string out;
  for (char32_t cp : input) {
    if (cp < 0x80) out += static_cast<char>(cp);
  }
  const auto basic = static_cast<std::uint32_t>(out.size());
  std::uint32_t handled = basic;
  if (basic > 0) out += '-';
  std::uint32_t n = INITIAL_N, bias = INITIAL_BIAS;
  std::uint64_t delta = 0;
  // Each round encodes every occurrence of the smallest code point m not yet handled. For U"ü"
  // (U+FC) there is no basic part, so delta = (0xFC - 0x80) * 1 = 124; with bias 72 this gives
  // digits 19, 3, 0, which are written as tda.
  while (handled < input.size()) {
    char32_t m = 0x10FFFF + 1;
    for (char32_t cp : input) {
      if (cp >= n && cp < m) m = cp;
    }
    delta += std::uint64_t{m - n} * (handled + 1);
    n = m;
    for (char32_t cp : input) {
      if (cp < n) ++delta;
      if (delta > UINT32_MAX) return std::nullopt;
      if (cp != n) continue;
      auto q = static_cast<std::uint32_t>(delta);
      for (std::uint32_t k = BASE;; k += BASE) {
        const std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        out += digit_char(t + (q - t) % (BASE - t));
        q = (q - t) / (BASE - t);
      }
      out += digit_char(q);
      bias = adapt(static_cast<std::uint32_t>(delta), handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

// ---- UTF-8 ----

std::optional<std::u32string> decode_utf8(std::string_view text) {
  // Strict decoding: a bad lead, a truncated sequence, a bad continuation, an overlong form (E0 80
  // 80 gives 0, below least[3]), a surrogate or a value above U+10FFFF fails the whole name.
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return std::nullopt;
    char32_t cp = length == 1 ? b : b & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (c & 0x3F);
    }
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out += cp;
    i += length;
  }
  return out;
}

// ---- validity ----

// RFC 5892 appendix A: a joiner only after a virama, or a ZWNJ between joining letters.
bool joiners_fit(std::u32string_view label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != ZWNJ && label[i] != ZWJ) continue;
    // Either joiner is allowed right after a virama. Otherwise only a ZWNJ can pass, and only with
    // a left-joining letter before it and a right-joining letter after it, skipping transparent
    // code points on both sides.
    if (i > 0 && has(label[i - 1], VIRAMA)) continue;
    if (label[i] == ZWJ) return false;
    std::size_t before = i;
    while (before > 0 && has(label[before - 1], TRANSPARENT)) --before;
    std::size_t after = i + 1;
    while (after < label.size() && has(label[after], TRANSPARENT)) ++after;
    if (before == 0 || !has(label[before - 1], JOINS_LEFT) || after == label.size() ||
        !has(label[after], JOINS_RIGHT)) {
      return false;
    }
  }
  return true;
}

// RFC 5893 section 2, for a non-empty label of a name with right-to-left letters in it.
bool bidi_fits(std::u32string_view label) {
  const auto ends_with = [&](std::uint16_t flag) {
    std::size_t end = label.size();
    while (end > 0 && has(label[end - 1], BIDI_NSM)) --end;
    return end > 0 && has(label[end - 1], flag);
  };
  const auto all = [&](std::uint16_t flag) {
    return std::all_of(label.begin(), label.end(), [&](char32_t cp) { return has(cp, flag); });
  };
  const auto any = [&](std::uint16_t flag) {
    return std::any_of(label.begin(), label.end(), [&](char32_t cp) { return has(cp, flag); });
  };
  // The first code point sets the direction. An R or AL label needs RTL-allowed classes only, an
  // R, AL, EN or AN end (after trailing marks), and not both EN and AN. An L label needs
  // LTR-allowed classes and an L or EN end. Any other start fails.
  if (has(label[0], BIDI_R_AL)) return all(IN_RTL_LABEL) && ends_with(ENDS_RTL) && !(any(BIDI_EN) && any(BIDI_AN));
  if (has(label[0], BIDI_L)) return all(IN_LTR_LABEL) && ends_with(ENDS_LTR);
  return false;
}

bool is_ace(std::u32string_view label) { return label.size() >= 4 && label.substr(0, 4) == U"xn--"; }

bool valid_label(std::u32string_view label, bool decoded) {
  // An empty label, as after a trailing dot, passes here and is skipped by the bidi pass too.
  if (label.empty()) return true;
  // Only a label that came from Punycode can be other than NFC, or hold a dot or a mapping.
  if (decoded) {
    if (nfc(label) != label || is_ace(label)) return false;
    for (char32_t cp : label) {
      const auto status = covering(idna_table::STATUS, cp).status;
      if (cp == '.' || (status != VALID && status != DEVIATION)) return false;
    }
  }
  return !has(label[0], MARK) && joiners_fit(label);
}

void append_utf32_ascii(std::u32string_view label, std::string& out) {
  for (char32_t cp : label) out += static_cast<char>(cp);
}

}  // namespace

bool uts46_to_ascii(std::string_view domain, std::string& out) {
  const auto input = decode_utf8(domain);
  if (!input) return false;
  std::u32string mapped;
  for (char32_t cp : *input) {
    const StatusRange& range = covering(idna_table::STATUS, cp);
    // VALID and DEVIATION code points are kept, MAPPED ones are replaced by their table slice,
    // IGNORED ones are dropped, and any other status refuses the whole name.
    switch (range.status) {
      case VALID:
      case DEVIATION:  // kept: non-transitional
        mapped += cp;
        break;
      case MAPPED:
        mapped.append(idna_table::MAPPINGS + range.at, range.length);
        break;
      case IGNORED:
        break;
      default:
        return false;
    }
  }
  const std::u32string normal = nfc(mapped);

  std::vector<std::u32string> labels;
  std::vector<bool> ascii;
  bool rtl = false;
  for (std::size_t start = 0;;) {
    const std::size_t dot = normal.find(U'.', start);
    // With npos, substr takes the rest, so a name without dots is one label and a trailing dot
    // yields a final empty label.
    std::u32string label = normal.substr(start, dot == std::u32string::npos ? dot : dot - start);
    const bool all_ascii = std::all_of(label.begin(), label.end(), [](char32_t cp) { return cp < 0x80; });
    bool decoded = false;
    // Punycode and the joiner rules take time in a label's length squared: a label far past
    // any real name's (DNS allows 63 bytes) is refused rather than left to stall the caller.
    if (!all_ascii && label.size() > MAX_LABEL) return false;
    if (is_ace(label)) {
      if (!all_ascii || label.size() > 8 * MAX_LABEL) return false;
      std::string rest;
      append_utf32_ascii(std::u32string_view(label).substr(4), rest);
      auto unicode = punycode_decode(rest);
      // A decoded label must be non-empty, within MAX_LABEL and hold some non-ASCII code point;
      // xn-- that decodes to pure ASCII is refused.
      if (!unicode || unicode->empty() || unicode->size() > MAX_LABEL ||
          std::all_of(unicode->begin(), unicode->end(), [](char32_t cp) { return cp < 0x80; })) {
        return false;
      }
      label = std::move(*unicode);
      decoded = true;
    }
    if (!valid_label(label, decoded)) return false;
    // An R, AL or AN code point anywhere turns on the bidi pass for every label, pure-ASCII ones
    // included.
    for (char32_t cp : label) rtl = rtl || has(cp, static_cast<std::uint16_t>(BIDI_R_AL | BIDI_AN));
    // Only labels that were ASCII and not Punycode are copied as they are; a decoded label is
    // encoded again, so its output uses this encoder's spelling.
    ascii.push_back(all_ascii && !decoded);
    labels.push_back(std::move(label));
    if (dot == std::u32string::npos) break;
    start = dot + 1;
  }
  if (rtl) {
    for (const auto& label : labels) {
      if (!label.empty() && !bidi_fits(label)) return false;
    }
  }
  std::string ascii_form;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i != 0) ascii_form += '.';
    if (ascii[i]) {
      append_utf32_ascii(labels[i], ascii_form);
      continue;
    }
    const auto encoded = punycode_encode(labels[i]);
    if (!encoded) return false;
    ascii_form += "xn--" + *encoded;
  }
  // Every earlier return leaves out unchanged.
  out += ascii_form;
  return true;
}

}  // namespace kesa::url::detail
