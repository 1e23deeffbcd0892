// The host-name conversion of the URL Standard, built here so that it gives the same answers
// wherever the app runs: UTS #46 ToASCII, non-transitional, with CheckBidi and CheckJoiners on
// and CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off. Its tables are generated at
// build time from Unicode's data (cmake/idna_table.mjs).
#pragma once

#include <string>
#include <string_view>

namespace kesa::url::detail {

// Appends the ASCII form of domain (UTF-8) to out and returns true, or returns false when
// the name is refused; out is then left as it was.
bool uts46_to_ascii(std::string_view domain, std::string& out);

}  // namespace kesa::url::detail
