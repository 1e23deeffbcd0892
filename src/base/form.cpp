/*
 * Serializes name/value pairs as application/x-www-form-urlencoded text. Each side is encoded with
 * the form set, space becoming "+", and the pairs are joined with "&".
 */
#include "base/form.h"

#include "base/percent_encode.h"

namespace kesa::form {
namespace {

// https://url.spec.whatwg.org/#string-percent-encode-after-encoding with the
// application/x-www-form-urlencoded set and space as plus.
void append_encoded(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes outside the set are not copied one at a time: the pending run from run to i is
    // appended only when an encoded byte breaks it.
    if (!url::detail::FORM_SET.has(text[i])) continue;
    out.append(text, run, i - run);
    if (text[i] == ' ') {
      out += '+';
    } else {
      url::detail::percent_encode_byte(out, static_cast<unsigned char>(text[i]));
    }
    run = i + 1;
  }
  // The tail after the last encoded byte, or the whole text when nothing needed encoding.
  out.append(text, run, text.size() - run);
}

}  // namespace

std::string urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';  // every pair leaves at least its "="
    append_encoded(out, name);
    out += '=';
    append_encoded(out, value);
  }
  return out;
}

std::string encode(std::string_view text) {
  std::string out;
  append_encoded(out, text);
  return out;
}

}  // namespace kesa::form
