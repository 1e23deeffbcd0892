// The URL Standard's host parser, used by the URL parser.
#pragma once

#include <string>
#include <string_view>

namespace kesa::url::detail {

enum class HostKind { Domain, Opaque };

// https://url.spec.whatwg.org/#concept-host-parser: parses input (not empty for a domain)
// and stores the host serialized in out. False is failure.
bool parse_host(std::string_view input, HostKind kind, std::string& out);

}  // namespace kesa::url::detail
