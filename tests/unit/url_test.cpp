#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "base/form.h"
#include "base/url.h"
#include "test_support.h"

namespace kesa {
namespace {

nlohmann::json load_testdata(const std::string& name) {
  std::ifstream in(std::string(KESA_TESTDATA_DIR) + "/" + name);
  return nlohmann::json::parse(in);
}

// The ten fields of the URL API, or {"failure": true}: the shape the suite's cases use.
nlohmann::json describe(const std::optional<url::Url>& u) {
  if (!u) return {{"failure", true}};
  return {{"href", u->href()},         {"protocol", u->protocol()}, {"username", u->username()},
          {"password", u->password()}, {"host", u->host()},         {"hostname", u->hostname()},
          {"port", u->port()},         {"pathname", u->pathname()}, {"search", u->search()},
          {"hash", u->hash()}};
}

nlohmann::json parse_case(const std::string& input, const nlohmann::json& base) {
  if (base.is_null()) return describe(url::parse(input));
  const auto parsed_base = url::parse(base.get<std::string>());
  if (!parsed_base) return describe(std::nullopt);  // new URL(input, base) throws here too
  return describe(url::parse(input, *parsed_base));
}

nlohmann::json expected_of(const nlohmann::json& test) {
  if (test.value("failure", false)) return {{"failure", true}};
  nlohmann::json out;
  for (const char* field :
       {"href", "protocol", "username", "password", "host", "hostname", "port", "pathname", "search", "hash"}) {
    out[field] = test.at(field);
  }
  return out;
}

// Cases whose only difference is UTS #46 processing of non-ASCII hosts, where libidn2
// (IDNA2008 rules on top of older Unicode tables) cannot give the Standard's answer.
const std::set<std::string> IDNA_LIMITS = {
    "https://%e2%98%83",  // U+2603 is valid in UTS #46 and disallowed in IDNA2008
    "ftp://%e2%98%83",    // the same
};

TEST(UrlConformance, EveryCaseOfTheWebPlatformSuite) {
  const auto cases = load_testdata("urltestdata.json");
  int checked = 0;
  for (const auto& test : cases) {
    if (!test.is_object()) continue;  // comments
    const auto input = test.at("input").get<std::string>();
    const auto got = parse_case(input, test.at("base"));
    const auto want = expected_of(test);
    if (IDNA_LIMITS.contains(input)) {
      EXPECT_NE(got, want) << "passes now, drop it from IDNA_LIMITS: " << nlohmann::json(input).dump();
      continue;
    }
    ++checked;
    EXPECT_EQ(got, want) << "input " << nlohmann::json(input).dump() << " base " << test.at("base").dump();
  }
  EXPECT_GT(checked, 800);
}

// Host-to-ASCII cases that meet the same limits of libidn2.
const std::set<std::string> TOASCII_LIMITS = {
    // Symbols valid in UTS #46 and disallowed in IDNA2008.
    "a\u2020--", "-\u2020", "x01234567890123456789012345678901234567890123456789012345678901\u2020",
    "www.lookout\u2027net", "\u2665.net",
    // Code points whose UTS #46 status changed after libidn2's tables.
    "look\u180eout.net", "look\u206bout.net", "\u04c0.com", "\U0002F868.com", "\u2183.com", "\u1e9e.com",
    "\u1e9e.foo.com",
};

// The suite's host-to-ASCII cases, read as the host of "https://{input}/x".
TEST(UrlConformance, HostToAsciiCases) {
  const auto cases = load_testdata("toascii.json");
  for (const auto& test : cases) {
    if (!test.is_object()) continue;
    const auto input = test.at("input").get<std::string>();
    const auto u = url::parse("https://" + input + "/x");
    const nlohmann::json got = u ? nlohmann::json(u->hostname()) : nlohmann::json(nullptr);
    const auto escaped = nlohmann::json(input).dump(-1, ' ', true);
    if (TOASCII_LIMITS.contains(input)) {
      EXPECT_NE(got, test.at("output")) << "passes now, drop it from TOASCII_LIMITS: " << escaped;
      continue;
    }
    EXPECT_EQ(got, test.at("output")) << "input " << escaped;
  }
}

}  // namespace
}  // namespace kesa
