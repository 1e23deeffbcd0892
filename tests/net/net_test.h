// What the net tests share: a client aimed at this binary's demo site, and a fixture that
// puts the site back to its start before each test.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "net/client.h"
#include "support/demo_site.h"

// Table rows (structs with a `name`) show as their names in test listings. Used inside each
// test file's own namespace, where the rows live, so the printer finds it.
#define KESA_ROWS_PRINT_AS_THEIR_NAMES                 \
  template <typename Row>                              \
    requires requires(const Row& r) { r.name; }        \
  [[maybe_unused]] void PrintTo(const Row& row, std::ostream* os) { \
    *os << row.name;                                   \
  }

namespace kesa::test {

// True in a Windows program run by Wine rather than by Windows.
inline bool under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// An environment with only these variables, so a developer's own proxy settings stay out.
inline EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

// The app's own client settings, aimed at the test binary's demo site.
inline net::ClientConfig site_config(net::Limits limits = {}) {
  net::ClientConfig c = net::default_config();
  c.origin = demo_site().origin();
  c.limits = limits;
  c.env = env_of({});
  c.system_proxy = nullptr;
  return c;
}

class SiteTest : public ::testing::Test {
 protected:
  void SetUp() override { site().reset(); }
  static DemoSite& site() { return demo_site(); }
};

}  // namespace kesa::test
