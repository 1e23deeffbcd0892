/*
 * Converts a domain to ASCII through libidn2's non-transitional rules, and sorts its refusals into
 * hyphen or length errors and all others.
 */
#include <idn2.h>

#include "base/idna.h"

namespace kesa::url::detail {

Idna idna_to_ascii(std::string_view text, std::string& out) {
  char* result = nullptr;
  const int rc = idn2_to_ascii_8z(std::string(text).c_str(), &result, IDN2_NONTRANSITIONAL);
  if (rc == IDN2_OK) out += result;
  idn2_free(result);
  if (rc == IDN2_OK) return Idna::Ok;
  if (rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND || rc == IDN2_TOO_BIG_LABEL || rc == IDN2_TOO_BIG_DOMAIN) {
    return Idna::HyphenOrLength;
  }
  return Idna::Refused;
}

}  // namespace kesa::url::detail
