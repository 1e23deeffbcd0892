// What the navigation rules promise on every input, checked by the fuzz targets: an address as
// the URL parser reads it (the engine hands the views parsed, serialized addresses).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url.h"
#include "nav/rules.h"

namespace kesa::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s\ninput (%zu bytes): %.*s\n", what, input.size(), static_cast<int>(input.size()),
               input.data());
  std::abort();
}

inline bool is_web(const url::Url& u) { return u.scheme() == "http" || u.scheme() == "https"; }

inline bool is_payment_host(const url::Url& u) {
  for (auto host : nav::PAYMENT_HOSTS) {
    if (u.hostname() == host) return true;
  }
  return false;
}

inline bool under(const std::string& path, std::string_view prefix) {
  return path == prefix || (path.starts_with(prefix) && path.size() > prefix.size() && path[prefix.size()] == '/');
}

}  // namespace kesa::fuzz
