// The update check against the demo site, through the app's own client: each fault the site
// can play ends in its log line, the next wait, and no installer.
#include <gtest/gtest.h>

#include "net_test.h"
#include "unit/app_fixture.h"
#include "update/update.h"

namespace kesa::update {
namespace {

using Lines = std::vector<std::string>;

// Runs the update check against the demo site with the app's ports rewired: get_json and download
// go through a client aimed at the site, and start only counts launches.
class UpdateAgainstTheSite : public test::AppTest {
 protected:
  void SetUp() override {
    test::demo_site().reset();
    // The list names the app's own origin; the site of this test binary sits on another port.
    ctx.updates.ports.get_json = [this](std::string_view path) { return client.get_json(path); };
    // Moves URLs under the app's own origin onto the demo site's origin and keeps the path; other
    // URLs pass unchanged. For example, SITE_ORIGIN + "/download/linux/KesaSetup.run" becomes the
    // site's origin + "/download/linux/KesaSetup.run".
    ctx.updates.ports.download = [this](const std::string& url, std::uint64_t ceiling, Sha256& digest, int fd) {
      const std::string own(config::SITE_ORIGIN);
      const std::string here = url.starts_with(own) ? test::demo_site().origin() + url.substr(own.size()) : url;
      return client.download(here, ceiling, digest, fd);
    };
    // Never launches anything; started counts the calls, so tests can see whether install reached
    // the start port.
    ctx.updates.ports.start = [this](const std::filesystem::path&, const std::string&,
                                     const std::vector<std::string>&) -> std::expected<void, update::StartFailure> {
      ++started;
      return {};
    };
  }
  // 0.3.5, listed under the app's own origin, with an installer of `size` bytes.
  void list_035(std::size_t size = 100'000) {
    // The URL uses the app's origin, as a real list would, so the download depends on the rewrite
    // in SetUp.
    test::demo_site().release({{"profile", "linux"}, {"version", "0.3.5"}, {"size", size},
                               {"url", std::string(config::SITE_ORIGIN) + "/download/linux/KesaSetup.run"}});
  }
  std::filesystem::path updates() { return dir.path() / std::string(config::APP_ID) / "updates"; }

  net::Client client{test::site_config()};
  int started = 0;
};

TEST_F(UpdateAgainstTheSite, AGoodReleaseIsStagedAndInstalls) {
  list_035();
  // HOURLY is the wait after a good check, and the installer is staged under updates() at its full
  // size.
  EXPECT_EQ(check_once(ctx), HOURLY);
  EXPECT_EQ(log_lines(), (Lines{"update check: latest is 0.3.5", "update 0.3.5 ready"}));
  EXPECT_EQ(std::filesystem::file_size(updates() / "KesaSetup-0.3.5.run"), 100'000u);
  EXPECT_TRUE(install(ctx, false));
  EXPECT_EQ(started, 1);
}

TEST_F(UpdateAgainstTheSite, Faults) {
  const std::string installer = "/download/linux/KesaSetup.run";
  const std::string list = "/download/linux/latest.json";
  const struct {
    const char* name;
    std::string path;
    nlohmann::json fault;
    std::string line;
    std::chrono::seconds wait;
  } cases[] = {
      {"one byte short", installer, {{"length", -1}},
       "update 0.3.5 didn't download right: 99999 of 100000 bytes", RETRY},
      {"one byte long", installer, {{"length", 1}},
       "update 0.3.5 didn't download right: the file is bigger than the 100000 bytes expected", RETRY},
      {"a wrong digest", installer, {{"wrong_digest", true}},
       "update 0.3.5 didn't download right: the SHA-256 didn't match", RETRY},
      {"a list over 65,536 bytes", list, {{"json_size", 65'537}},
       "update check failed: the response is bigger than 65536 bytes", RETRY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no app directory and a reset site, so nothing staged by one case
    // carries into the next.
    std::filesystem::remove_all(dir.path() / std::string(config::APP_ID));
    test::demo_site().reset();
    list_035();
    // Going by the expected lines, length shifts the served byte count by one either way,
    // wrong_digest spoils the hash, and json_size makes the list 65,537 bytes, one over the 65,536
    // limit.
    test::demo_site().fault(c.path, c.fault);
    EXPECT_EQ(check_once(ctx), c.wait);
    EXPECT_EQ(log_lines().back(), c.line);
    // After every fault, neither a partial download nor a staged record is left, so install finds
    // nothing and start is never called.
    EXPECT_FALSE(std::filesystem::exists(updates() / "download.part"));
    EXPECT_FALSE(std::filesystem::exists(updates() / "staged.json"));
    EXPECT_FALSE(install(ctx, false));
  }
  EXPECT_EQ(started, 0);
}

TEST_F(UpdateAgainstTheSite, AnUnreachableSiteFailsTheFirstCheckTenSecondsIn) {
  test::demo_site().go_away();
  // check_loop runs as a task, and the test's clock decides when its sleeps end.
  ctx.tasks.spawn([this] { check_loop(ctx); });
  // Waits until the loop is asleep before advancing, so the advance wakes it instead of landing
  // before it sleeps.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(FIRST_CHECK);
  ASSERT_TRUE(eventually([&] { return log_lines().size() == 1; }));
  // The site comes back only after the failure is logged, so it cannot rescue the first check.
  test::demo_site().come_back();
  EXPECT_TRUE(log_lines()[0].starts_with("update check failed: ")) << log_lines()[0];
  // The next one 300 s later, not sooner.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // One second short of RETRY: the loop sleeps again and no second line is logged yet.
  clock.advance(RETRY - std::chrono::seconds(1));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(started, 0);
}

}  // namespace
}  // namespace kesa::update
