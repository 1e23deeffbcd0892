#include "base/idna.h"
#include "base/uts46.h"

namespace kesa::url::detail {

// The system's IdnToAscii answers by older rules, differently on each Windows release.
Idna idna_to_ascii(std::string_view text, std::string& out) {
  return uts46_to_ascii(text, out) ? Idna::Ok : Idna::Refused;
}

}  // namespace kesa::url::detail
