#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "main/config.h"
#include "main/profile.h"
#include "net/client.h"
#include "net/proxy.h"
#include "net_test.h"
#include "tinyproxy.h"

namespace kesa {
namespace {

KESA_ROWS_PRINT_AS_THEIR_NAMES

using test::env_of;

struct EnvCase {
  const char* name;
  std::map<std::string, std::string> vars;
  std::optional<std::string> https;
};

class EnvProxy : public ::testing::TestWithParam<EnvCase> {};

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

TEST(EnvProxy, NoProxyInEitherCase) {
  EXPECT_EQ(net::env_no_proxy(env_of({{"NO_PROXY", "a.example"}})), "a.example");
  EXPECT_EQ(net::env_no_proxy(env_of({{"no_proxy", "b.example"}, {"NO_PROXY", "a.example"}})), "b.example");
  EXPECT_EQ(net::env_no_proxy(env_of({})), "");
}

// ---- through a real proxy ----

const std::string LIST(PROFILE.release_list_path);
const std::string INSTALLER(PROFILE.installer_path);

class ThroughProxy : public test::SiteTest {
 protected:
  static test::Tinyproxy& proxy() {
    static test::Tinyproxy p;
    return p;
  }
  void SetUp() override {
    SiteTest::SetUp();
    ASSERT_TRUE(proxy().ready()) << "tinyproxy did not start";
    site().serve(INSTALLER, std::string(1000, 'k'));
  }
  // Runs each operation on a client of its own (a fresh connection each), and answers for
  // each whether it worked and whether a CONNECT to the site reached the proxy for it.
  std::vector<std::pair<bool, bool>> each_operation(const std::function<net::ClientConfig()>& make) {
    const std::string target = "CONNECT " + std::string(config::SITE_HOST) + ":" + std::to_string(site().port());
    std::vector<std::function<bool(net::Client&)>> ops{
        [](net::Client& c) { return c.get_json(LIST).has_value(); },
        [](net::Client& c) { return c.post_json("/api/app/claim", {{"secret", "s"}}).has_value(); },
        [this](net::Client& c) {
          Sha256 digest;
          const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
          auto got = c.download(site().origin() + INSTALLER, 1000, digest, fd);
          ::close(fd);
          return got.has_value();
        }};
    std::vector<std::pair<bool, bool>> out;
    for (auto& op : ops) {
      const std::size_t before = proxy().connects().size();
      net::Client client(make());
      const bool worked = op(client);
      const auto after = proxy().connects();
      const bool proxied = after.size() == before + 1 && after.back().starts_with(target);
      out.emplace_back(worked, proxied);
    }
    return out;
  }
  static net::ClientConfig with_env(std::map<std::string, std::string> vars) {
    net::ClientConfig c = test::site_config();
    c.env = env_of(std::move(vars));
    return c;
  }
};

using Outcome = std::vector<std::pair<bool, bool>>;
const Outcome ALL_PROXIED(3, {true, true});
const Outcome ALL_DIRECT(3, {true, false});

TEST_F(ThroughProxy, HttpsProxyFromTheProcessEnvironmentCarriesAllThree) {
  test::ScopedEnv https("HTTPS_PROXY", proxy().url());
  test::ScopedEnv lower("https_proxy", std::nullopt);
  test::ScopedEnv no("NO_PROXY", std::nullopt);
  test::ScopedEnv no_lower("no_proxy", std::nullopt);
  EXPECT_EQ(each_operation([] {
              net::ClientConfig c = test::site_config();
              c.env = process_env();
              return c;
            }),
            ALL_PROXIED);
}

TEST_F(ThroughProxy, NoProxyNamingTheSiteHostGoesDirect) {
  EXPECT_EQ(each_operation([&] {
              return with_env({{"HTTPS_PROXY", proxy().url()}, {"NO_PROXY", std::string(config::SITE_HOST)}});
            }),
            ALL_DIRECT);
}

TEST_F(ThroughProxy, TheDesktopsProxyServesWhenNoVariableNamesOne) {
  EXPECT_EQ(each_operation([&] {
              net::ClientConfig c = with_env({});
              c.system_proxy = [url = proxy().url()](const std::string&) { return url; };
              return c;
            }),
            ALL_PROXIED);
}

TEST_F(ThroughProxy, AVariableWinsOverTheDesktop) {
  EXPECT_EQ(each_operation([&] {
              net::ClientConfig c = with_env({{"https_proxy", proxy().url()}});
              c.system_proxy = [](const std::string&) { return std::string("http://127.0.0.1:1"); };
              return c;
            }),
            ALL_PROXIED);
}

}  // namespace
}  // namespace kesa
