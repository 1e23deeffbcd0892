#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/form.h"
#include "base/idna.h"
#include "base/uts46.h"
#include "base/url.h"
#include "probe_runner.h"
#include "test_support.h"

namespace kesa {
namespace {

nlohmann::json load_testdata(const std::string& name) {
  std::ifstream in(test::program_dir() / KESA_URL_DATA / name);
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
  // Compared, not converted: GCC's null-dereference check misreads the conversion at -O1.
  if (auto failure = test.find("failure"); failure != test.end() && *failure == true) return {{"failure", true}};
  nlohmann::json out;
  for (const char* field :
       {"href", "protocol", "username", "password", "host", "hostname", "port", "pathname", "search", "hash"}) {
    out[field] = test.at(field);
  }
  return out;
}

#ifdef _WIN32
// Host names go through the project's own UTS #46 conversion: no case is left out.
const std::set<std::string> IDNA_LIMITS;
#else
// Cases whose only difference is UTS #46 processing of non-ASCII hosts, where libidn2
// (IDNA2008 rules on top of older Unicode tables) cannot give the Standard's answer.
const std::set<std::string> IDNA_LIMITS = {
    "https://%e2%98%83",  // U+2603 is valid in UTS #46 and disallowed in IDNA2008
    "ftp://%e2%98%83",    // the same
};
#endif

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

#ifdef _WIN32
const std::set<std::string> TOASCII_LIMITS;
#else
// Host-to-ASCII cases that meet the same limits of libidn2.
const std::set<std::string> TOASCII_LIMITS = {
    // Symbols valid in UTS #46 and disallowed in IDNA2008.
    "a\u2020--", "-\u2020", "x01234567890123456789012345678901234567890123456789012345678901\u2020",
    "www.lookout\u2027net", "\u2665.net",
    // Code points whose UTS #46 status changed after libidn2's tables.
    "look\u180eout.net", "look\u206bout.net", "\u04c0.com", "\U0002F868.com", "\u2183.com", "\u1e9e.com",
    "\u1e9e.foo.com",
};
#endif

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

// The project's own conversion on its own, over the suite's non-ASCII host names: the
// Standard's answer for every one of them. Where it differs from the system's (libidn2 on
// Linux), the case must be one of that library's known limits.
TEST(UrlConformance, OwnConversionGivesTheSuitesAnswers) {
  const auto cases = load_testdata("toascii.json");
  int checked = 0;
  for (const auto& test : cases) {
    if (!test.is_object() || test.at("output").is_null()) continue;
    const auto input = test.at("input").get<std::string>();
    if (std::all_of(input.begin(), input.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) continue;
    const auto escaped = nlohmann::json(input).dump(-1, ' ', true);
    std::string own;
    ASSERT_TRUE(url::detail::uts46_to_ascii(input, own)) << escaped;
    EXPECT_EQ(own, test.at("output")) << escaped;
    // The URL parser takes a name the system refuses only for hyphens or length label by
    // label; those are compared through the parser's own cases above.
    std::string system;
    const auto rc = url::detail::idna_to_ascii(input, system);
    if (rc != url::detail::Idna::HyphenOrLength) {
      EXPECT_EQ(rc == url::detail::Idna::Ok && system == own, !TOASCII_LIMITS.contains(input))
          << escaped << " system answer " << system;
    }
    ++checked;
  }
  EXPECT_GT(checked, 20);
}

// What the suite does not spell out: refusals at each step, and the joining and bidi rules
// on labels that pass the mapping.
TEST(UrlConformance, OwnConversionRefusals) {
  const struct {
    const char* input;
    const char* ascii;  // nullptr: refused
  } cases[] = {
      {"B\u00FCcher.de", "xn--bcher-kva.de"},
      {"A\u030A.com", "xn--5ca.com"},                  // mapped to a, then composed with the ring
      {"\u1100\u1161\u11A8", "xn--p39a"},            // Hangul jamo composed to one syllable
      {"a\u00ADb c", "ab c"},                          // soft hyphen ignored; the URL parser refuses the space
      {"xn--bcher-KVA.de", "xn--bcher-kva.de"},         // Punycode checked, lower-cased
      {"xn--bcher-kva\u00FC.de", nullptr},             // an ACE label with non-ASCII in it
      {"xn--ab-.de", nullptr},                          // Punycode of ASCII only
      {"xn--zz99999999999.de", nullptr},                // Punycode that overflows
      {"\u0301a.de", nullptr},                         // a label starting with a combining mark
      {"a\u200Db", nullptr},                           // ZWJ not after a virama
      {"\u0915\u094D\u200D\u0937", "xn--11b2ezcw70k"},  // ZWJ after a virama
      {"\u0628\u200C\u0628", "xn--ngba799q"},         // ZWNJ between joining letters
      {"a\u200Cb", nullptr},
      {"\u05D0a.com", nullptr},                        // right-to-left label with a Latin letter
      {"\u05D0\u05D1.1com", nullptr},                 // a bidi name's label starting with a digit
      {"\u05D0\u05D1.com", "xn--4dbc.com"},
      {"\uFFFF.com", nullptr},                         // disallowed
      {"\xFF.com", nullptr},                           // not UTF-8
  };
  for (const auto& c : cases) {
    std::string out = "kept:";
    const bool ok = url::detail::uts46_to_ascii(c.input, out);
    EXPECT_EQ(ok, c.ascii != nullptr) << c.input;
    EXPECT_EQ(out, "kept:" + std::string(c.ascii != nullptr ? c.ascii : "")) << c.input;
  }
  // A label far past any real name's is refused, not left to Punycode's quadratic time.
  std::string label;
  for (int i = 0; i < 1024; ++i) label += "\u00E9";
  std::string out;
  EXPECT_TRUE(url::detail::uts46_to_ascii(label + ".de", out));
  EXPECT_FALSE(url::detail::uts46_to_ascii(label + "\u00E9.de", out));
}

// The addresses the app's own rules turn on.
struct AppCase {
  const char* name;
  const char* input;
  const char* scheme;
  const char* host;
  const char* path;
  bool has_query;
  bool opaque_path;
  const char* href;
};

void PrintTo(const AppCase& c, std::ostream* os) { *os << c.input; }

class UrlAppCase : public testing::TestWithParam<AppCase> {};

TEST_P(UrlAppCase, ReadsAsTheEngineReadsIt) {
  const AppCase& c = GetParam();
  const auto u = url::parse(c.input);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), c.scheme);
  EXPECT_EQ(u->hostname(), c.host);
  EXPECT_EQ(u->path(), c.path);
  EXPECT_EQ(u->path(), u->pathname());
  EXPECT_EQ(u->has_query(), c.has_query);
  EXPECT_EQ(u->has_opaque_path(), c.opaque_path);
  EXPECT_EQ(u->href(), c.href);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, UrlAppCase,
    testing::Values(
        AppCase{"EncodedDotsClimb", "kesa://open/%2e%2e/app/native/update-now", "kesa", "open",
                "/app/native/update-now", false, false, "kesa://open/app/native/update-now"},
        AppCase{"MixedCaseEncodedDots", "kesa://open/x/%2E./.%2e/%2e/app/", "kesa", "open", "/app/", false, false,
                "kesa://open/app/"},
        AppCase{"EncodedSlashIsNoSeparator", "kesa://open/..%2fapp", "kesa", "open", "/..%2fapp", false, false,
                "kesa://open/..%2fapp"},
        AppCase{"OpaqueHostKeepsCase", "kesa://OPEN/x", "kesa", "OPEN", "/x", false, false, "kesa://OPEN/x"},
        AppCase{"SchemeLowerCased", "KESA://open/x", "kesa", "open", "/x", false, false, "kesa://open/x"},
        AppCase{"NoPath", "kesa://open", "kesa", "open", "", false, false, "kesa://open"},
        AppCase{"DoubleSlashPath", "kesa://open//other-host/", "kesa", "open", "//other-host/", false, false,
                "kesa://open//other-host/"},
        AppCase{"BackslashStaysInNonSpecialPath", "kesa://open/a\\b", "kesa", "open", "/a\\b", false, false,
                "kesa://open/a\\b"},
        AppCase{"SiteNormalised", "https://Kesa.GG:443/a/./b/../c?", "https", "kesa.gg", "/a/c", true, false,
                "https://kesa.gg/a/c?"},
        AppCase{"BackslashesInSpecial", "https:\\\\kesa.gg\\app\\native\\x", "https", "kesa.gg",
                "/app/native/x", false, false, "https://kesa.gg/app/native/x"},
        AppCase{"AboutBlank", "about:blank", "about", "", "blank", false, true, "about:blank"},
        AppCase{"Blob", "blob:https://kesa.gg/0b6c-4f", "blob", "", "https://kesa.gg/0b6c-4f", false, true,
                "blob:https://kesa.gg/0b6c-4f"},
        AppCase{"Data", "data:text/html,<p>Hi</p>", "data", "", "text/html,<p>Hi</p>", false, true,
                "data:text/html,<p>Hi</p>"},
        AppCase{"Mailto", "mailto:help@kesa.gg?subject=x", "mailto", "", "help@kesa.gg", true, true,
                "mailto:help@kesa.gg?subject=x"}),
    [](const testing::TestParamInfo<AppCase>& row) { return std::string(row.param.name); });

TEST(Url, AbsentAndEmptyQueryAndFragmentDiffer) {
  const auto bare = url::parse("https://kesa.gg/a");
  const auto empty = url::parse("https://kesa.gg/a?#");
  ASSERT_TRUE(bare && empty);
  EXPECT_FALSE(bare->has_query());
  EXPECT_FALSE(bare->has_fragment());
  EXPECT_TRUE(empty->has_query());
  EXPECT_TRUE(empty->has_fragment());
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->search(), "");  // the API's string forms cannot tell them apart
  EXPECT_EQ(empty->hash(), "");
}

TEST(Url, PortsAndHostPresence) {
  const auto site = url::parse("https://kesa.localhost:8443/x");
  const auto default_port = url::parse("http://kesa.gg:80/");
  const auto no_host = url::parse("sc:/x");
  const auto empty_host = url::parse("sc:///x");
  ASSERT_TRUE(site && default_port && no_host && empty_host);
  EXPECT_EQ(site->port_number(), 8443);
  EXPECT_EQ(site->host(), "kesa.localhost:8443");
  EXPECT_EQ(default_port->port_number(), std::nullopt);
  EXPECT_FALSE(no_host->has_host());
  EXPECT_TRUE(empty_host->has_host());
  EXPECT_EQ(empty_host->hostname(), "");
}

// Bytes that are not UTF-8 are read as U+FFFD, as the engine's decoder reads them.
TEST(Url, InputThatIsNotUtf8) {
  const auto path = url::parse("https://kesa.gg/a\xff\xc3" "b");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->path(), "/a%EF%BF%BD%EF%BF%BDb");
  EXPECT_FALSE(url::parse("https://ke\xffsa.gg/"));
  EXPECT_FALSE(url::parse("https://%ff.kesa.gg/"));
  const auto nul = url::parse(std::string_view("https://kesa.gg/a\0b", 19));
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul->path(), "/a%00b");
}

struct FormCase {
  const char* text;
  const char* encoded;
};

TEST(Form, EncodesEveryByteButTheUnreserved) {
  const FormCase cases[] = {
      {"", ""},
      {"AZaz09*-._", "AZaz09*-._"},
      {"a b", "a+b"},
      {"~!'()+&=%/?#", "%7E%21%27%28%29%2B%26%3D%25%2F%3F%23"},
      {"\xc3\xa9\xe2\x82\xac", "%C3%A9%E2%82%AC"},
      {"\n\x7f", "%0A%7F"},
  };
  for (const auto& c : cases) EXPECT_EQ(form::encode(c.text), c.encoded) << c.text;
}

TEST(Form, PairsInTheGivenOrder) {
  EXPECT_EQ(form::urlencode({{"t", "a b"}, {"to", "/x"}, {"t", ""}}), "t=a+b&to=%2Fx&t=");
  EXPECT_EQ(form::urlencode({}), "");
  EXPECT_EQ(form::urlencode({{"", ""}}), "=");
}

// Runs kesa-probe with the given lines and returns its answers, one per line.
std::vector<nlohmann::json> probe(const std::string& command, const std::vector<std::string>& lines) {
  std::string input;
  for (const auto& line : lines) input += line + "\n";
  std::istringstream answers(test::run_probe(command, input));
  std::vector<nlohmann::json> out;
  for (std::string line; std::getline(answers, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

TEST(Probe, UrlAnswersTheApiFieldsOrFailure) {
  const auto out = probe("url", {R"({"input": "https://u:p@Kesa.GG:8443/a/../b?q#f"})",
                                 R"({"input": "../c", "base": "kesa://open/a/b"})",
                                 R"({"input": "x", "base": null})", R"({"input": "/x", "base": "not a url"})"});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], (nlohmann::json{{"href", "https://u:p@kesa.gg:8443/b?q#f"},
                                    {"protocol", "https:"},
                                    {"username", "u"},
                                    {"password", "p"},
                                    {"host", "kesa.gg:8443"},
                                    {"hostname", "kesa.gg"},
                                    {"port", "8443"},
                                    {"pathname", "/b"},
                                    {"search", "?q"},
                                    {"hash", "#f"}}));
  EXPECT_EQ(out[1]["href"], "kesa://open/c");
  EXPECT_EQ(out[2], (nlohmann::json{{"failure", true}}));
  EXPECT_EQ(out[3], (nlohmann::json{{"failure", true}}));
}

TEST(Probe, FormEncodesPairs) {
  const auto out = probe("form", {R"({"pairs": [["t", "a b/\u00e9"], ["to", "/x"]]})"});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (nlohmann::json{{"text", "t=a+b%2F%C3%A9&to=%2Fx"}}));
}

}  // namespace
}  // namespace kesa
