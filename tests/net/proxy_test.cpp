/*
 * Checks how the client picks a proxy: which environment variable names one for https, which hosts
 * a no-proxy list covers, and, through a running tinyproxy and the demo site, whether each of the
 * client's three operations (a JSON get, a JSON post and a download) takes the proxy or goes
 * direct. The table tests feed env_proxy and no_proxy_covers rows whose names become the test
 * names. The ThroughProxy fixture builds a fresh client for each operation from a config maker and
 * compares the list of pairs it gets with ALL_PROXIED or ALL_DIRECT. On Windows, two more tests
 * write Internet Settings values into the registry for their scope and reach them through the
 * default config's system proxy.
 */
#ifdef _WIN32
#include <windows.h>
#endif

#include <functional>
#include <set>

#include "base/file.h"
#include "main/config.h"
#include "main/profile.h"
#include "net/client.h"
#include "net/proxy.h"
#include "net_test.h"
#include "tinyproxy.h"

namespace kesa {
namespace {

// Lets gtest print each EnvCase and NoProxyCase row by its name; it has to sit in this namespace,
// beside the rows.
KESA_ROWS_PRINT_AS_THEIR_NAMES

using test::env_of;

// One row for env_proxy: the only variables the lookup sees, and the https proxy expected from
// them (nullopt for none).
struct EnvCase {
  const char* name;
  std::map<std::string, std::string> vars;
  std::optional<std::string> https;
};

class EnvProxy : public ::testing::TestWithParam<EnvCase> {};

// env_of gives a lookup that sees only the row's variables, so the real environment of the test
// process cannot sway the result.
TEST_P(EnvProxy, PicksTheVariableForTheScheme) {
  EXPECT_EQ(net::env_proxy("https", env_of(GetParam().vars)), GetParam().https);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, EnvProxy,
    ::testing::Values(EnvCase{"None", {}, std::nullopt},
                      EnvCase{"Upper", {{"HTTPS_PROXY", "http://u:1"}}, "http://u:1"},
                      EnvCase{"LowerBeforeUpper", {{"HTTPS_PROXY", "http://u:1"}, {"https_proxy", "http://l:1"}},
                              "http://l:1"},
                      EnvCase{"AllProxyAfterTheSchemes", {{"ALL_PROXY", "http://a:1"}, {"HTTPS_PROXY", "http://u:1"}},
                              "http://u:1"},
                      EnvCase{"AllProxyAlone", {{"all_proxy", "socks5://a:1"}}, "socks5://a:1"},
                      EnvCase{"HttpProxyIsForHttp", {{"HTTP_PROXY", "http://h:1"}}, std::nullopt},
                      EnvCase{"EmptyIsUnset", {{"https_proxy", ""}, {"HTTPS_PROXY", "http://u:1"}}, "http://u:1"}),
    [](const auto& p) { return std::string(p.param.name); });

// The lower-case no_proxy wins when both are set, and an empty string comes back when neither is.
TEST(EnvProxy, NoProxyInEitherCase) {
  EXPECT_EQ(net::env_no_proxy(env_of({{"NO_PROXY", "a.example"}})), "a.example");
  EXPECT_EQ(net::env_no_proxy(env_of({{"no_proxy", "b.example"}, {"NO_PROXY", "a.example"}})), "b.example");
  EXPECT_EQ(net::env_no_proxy(env_of({})), "");
}

// One row for no_proxy_covers: a list as the variable would hold it, a host, and whether the list
// covers that host.
struct NoProxyCase {
  const char* name;
  const char* list;
  const char* host;
  bool covered;
};

class NoProxy : public ::testing::TestWithParam<NoProxyCase> {};

TEST_P(NoProxy, CoversTheNameAndTheNamesUnderIt) {
  EXPECT_EQ(net::no_proxy_covers(GetParam().list, GetParam().host), GetParam().covered);
}

// Coverage is by the name and by whole labels under it: kesa.gg covers api.kesa.gg but not
// notkesa.gg, and api.kesa.gg does not cover kesa.gg. Entries split at commas or spaces and
// compare without case. An entry may carry a leading dot, the host's trailing dot is ignored, and
// * covers every host.
INSTANTIATE_TEST_SUITE_P(
    Lists, NoProxy,
    ::testing::Values(NoProxyCase{"Empty", "", "kesa.gg", false}, NoProxyCase{"Star", "*", "kesa.gg", true},
                      NoProxyCase{"Same", "kesa.gg", "kesa.gg", true},
                      NoProxyCase{"Under", "kesa.gg", "api.kesa.gg", true},
                      NoProxyCase{"OnlyAtADot", "kesa.gg", "notkesa.gg", false},
                      NoProxyCase{"LeadingDot", ".kesa.gg", "api.kesa.gg", true},
                      NoProxyCase{"CommasAndCase", "a.example, KESA.gg", "kesa.GG", true},
                      NoProxyCase{"Spaces", "a.example kesa.gg", "www.kesa.gg", true},
                      NoProxyCase{"TrailingDotOfTheHost", "kesa.gg", "kesa.gg.", true},
                      NoProxyCase{"NotAParent", "api.kesa.gg", "kesa.gg", false}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- through a real proxy ----

const std::string LIST(PROFILE.release_list_path);
// The profile's paths on the demo site; the fixture serves the installer and the operations fetch
// both.
const std::string INSTALLER(PROFILE.installer_path);

// Runs against one tinyproxy shared by every test of the suite, with the demo site put back to its
// start before each test.
class ThroughProxy : public test::SiteTest {
 protected:
  // Started on first use and kept for the rest of the process, so its log and the CONNECT lines in
  // it keep growing across tests; each_operation counts only the lines added during each
  // operation.
  static test::Tinyproxy& proxy() {
    static test::Tinyproxy p;
    return p;
  }
  void SetUp() override {
    SiteTest::SetUp();
    ASSERT_TRUE(proxy().ready()) << "tinyproxy did not start";
    // A 1000-byte installer, matching the 1000-byte ceiling that the download operation passes.
    site().serve(INSTALLER, std::string(1000, 'k'));
  }
  // Runs each operation on a client of its own (a fresh connection each), and answers for
  // each whether it worked and whether a CONNECT to the site reached the proxy for it.
  std::vector<std::pair<bool, bool>> each_operation(const std::function<net::ClientConfig()>& make) {
    // The start of the log line for a tunnel to the demo site, as in "CONNECT <site host>:<site
    // port>".
    const std::string target = "CONNECT " + std::string(config::SITE_HOST) + ":" + std::to_string(site().port());
    std::vector<std::function<bool(net::Client&)>> ops{
        [](net::Client& c) { return c.get_json(LIST).has_value(); },
        [](net::Client& c) { return c.post_json("/api/app/claim", {{"secret", "s"}}).has_value(); },
        [this](net::Client& c) {
          // The digest is filled but never compared; only whether the download succeeded counts.
          Sha256 digest;
          test::TempDir dir;
          const int fd = create_file(dir.path() / "download").value_or(-1);
          auto got = c.download(site().origin() + INSTALLER, 1000, digest, fd);
          close_file(fd);
          return got.has_value();
        }};
    // A request rides the proxy when a CONNECT for it is logged, or when it comes over the
    // same connection as one that did: Wine's WinHTTP keeps a tunnel open for the next client.
    std::set<int> tunnels;
    std::vector<std::pair<bool, bool>> out;
    for (auto& op : ops) {
      // The counts are taken before the client is made, so only this operation's CONNECT lines and
      // site requests are compared.
      const std::size_t before = proxy().connects().size();
      const std::size_t seen_before = site().requests().size();
      net::Client client(make());
      const bool worked = op(client);
      const auto after = proxy().connects();
      const auto seen = site().requests(seen_before);
      // The peer of the last request the site saw during this operation, or -1 if it saw none; it
      // tells which connection the request came over.
      const int peer = seen.empty() ? -1 : seen.back().value("peer", -1);
      // Exactly one new CONNECT, and one aimed at the site, marks the operation as proxied; two
      // new lines, or one to another host, do not.
      const bool connected = after.size() == before + 1 && after.back().starts_with(target);
      // Remembers the connection, so a later operation arriving over the same peer also counts as
      // proxied.
      if (connected) tunnels.insert(peer);
      out.emplace_back(worked, connected || tunnels.contains(peer));
    }
    return out;
  }
  // A site config whose environment holds only vars; system_proxy stays null, as site_config
  // leaves it.
  static net::ClientConfig with_env(std::map<std::string, std::string> vars) {
    net::ClientConfig c = test::site_config();
    c.env = env_of(std::move(vars));
    return c;
  }
};

using Outcome = std::vector<std::pair<bool, bool>>;
// One pair per operation, in the order get, post, download: it worked, and it went through the
// proxy (ALL_DIRECT expects the second half false).
const Outcome ALL_PROXIED(3, {true, true});
const Outcome ALL_DIRECT(3, {true, false});

TEST_F(ThroughProxy, HttpsProxyFromTheProcessEnvironmentCarriesAllThree) {
  // The lower-case name cleared first: on Windows it is the same variable.
  test::ScopedEnv lower("https_proxy", std::nullopt);
  // process_env reads the real variables, so the proxy URL reaches the client only through
  // HTTPS_PROXY as set here.
  test::ScopedEnv https("HTTPS_PROXY", proxy().url());
  // Both no-proxy names are cleared, so no list in the real environment can send the site host
  // direct.
  test::ScopedEnv no("NO_PROXY", std::nullopt);
  test::ScopedEnv no_lower("no_proxy", std::nullopt);
  EXPECT_EQ(each_operation([] {
              net::ClientConfig c = test::site_config();
              c.env = process_env();
              return c;
            }),
            ALL_PROXIED);
}

// NO_PROXY names the site host exactly, so all three operations go direct even though HTTPS_PROXY
// is set.
TEST_F(ThroughProxy, NoProxyNamingTheSiteHostGoesDirect) {
  EXPECT_EQ(each_operation([&] {
              return with_env({{"HTTPS_PROXY", proxy().url()}, {"NO_PROXY", std::string(config::SITE_HOST)}});
            }),
            ALL_DIRECT);
}

// With no variables, the client asks system_proxy, here a lambda that always answers the tinyproxy
// URL.
TEST_F(ThroughProxy, TheDesktopsProxyServesWhenNoVariableNamesOne) {
  EXPECT_EQ(each_operation([&] {
              net::ClientConfig c = with_env({});
              c.system_proxy = [url = proxy().url()](const std::string&) { return url; };
              return c;
            }),
            ALL_PROXIED);
}

// The desktop's answer is port 1 on loopback, so the operations only work through tinyproxy if
// https_proxy is chosen before it.
TEST_F(ThroughProxy, AVariableWinsOverTheDesktop) {
  EXPECT_EQ(each_operation([&] {
              net::ClientConfig c = with_env({{"https_proxy", proxy().url()}});
              c.system_proxy = [](const std::string&) { return std::string("http://127.0.0.1:1"); };
              return c;
            }),
            ALL_PROXIED);
}

#ifdef _WIN32
// The user's Internet Settings values for the scope, written where Windows keeps them; the
// values there before are put back after.
class InternetSettingsValues {
 public:
  // Opens or creates the key and saves each of the three values as it was: type and bytes, or
  // REG_NONE when absent. Then it enables the proxy and writes the server and overrides.
  InternetSettingsValues(const std::string& server, const std::string& overrides) {
    RegCreateKeyExW(HKEY_CURRENT_USER, KEY, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
    for (const wchar_t* name : {L"ProxyEnable", L"ProxyServer", L"ProxyOverride"}) {
      DWORD type = 0, size = 0;
      // The first query only learns the size; the second reads the data into a buffer of that
      // size.
      if (RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::vector<BYTE> data(size);
        RegQueryValueExW(key_, name, nullptr, &type, data.data(), &size);
        saved_.push_back({name, type, std::move(data)});
      } else {
        // REG_NONE marks a value that did not exist, so the destructor deletes it instead of
        // writing it back.
        saved_.push_back({name, REG_NONE, {}});
      }
    }
    const DWORD enable = 1;
    RegSetValueExW(key_, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), sizeof enable);
    set_text(L"ProxyServer", server);
    set_text(L"ProxyOverride", overrides);
  }
  // Puts back each saved value in turn, then closes the key.
  ~InternetSettingsValues() {
    for (const auto& v : saved_) {
      if (v.type == REG_NONE) {
        RegDeleteValueW(key_, v.name);
      } else {
        RegSetValueExW(key_, v.name, 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
      }
    }
    RegCloseKey(key_);
  }
  InternetSettingsValues(const InternetSettingsValues&) = delete;
  InternetSettingsValues& operator=(const InternetSettingsValues&) = delete;

 private:
  static constexpr const wchar_t* KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  struct Saved {
    const wchar_t* name;
    DWORD type;
    std::vector<BYTE> data;
  };
  void set_text(const wchar_t* name, const std::string& text) {
    const std::wstring wide(text.begin(), text.end());  // ASCII host names and ports only
    RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                   static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
  }
  HKEY key_ = nullptr;
  std::vector<Saved> saved_;
};

// The app's own settings read the registry when no variable names a proxy.
net::ClientConfig with_internet_settings() {
  // site_config clears system_proxy. Putting the default's back lets the registry reach the
  // client, while env stays empty.
  net::ClientConfig c = test::site_config();
  c.system_proxy = net::default_config().system_proxy;
  return c;
}

TEST_F(ThroughProxy, TheInternetSettingsProxyServesWhenNoVariableNamesOne) {
  // ProxyServer as host:port, the port taken from the end of tinyproxy's URL, with no overrides.
  const InternetSettingsValues values("127.0.0.1:" + proxy().url().substr(proxy().url().rfind(':') + 1), "");
  EXPECT_EQ(each_operation(with_internet_settings), ALL_PROXIED);
}

TEST_F(ThroughProxy, AnInternetSettingsOverrideNamingTheSiteHostGoesDirect) {
  const InternetSettingsValues values("https=" + proxy().url().substr(std::string("http://").size()),
                                      "*.example;" + std::string(config::SITE_HOST));
  EXPECT_EQ(each_operation(with_internet_settings), ALL_DIRECT);
}
#endif

}  // namespace
}  // namespace kesa
