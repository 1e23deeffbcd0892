#include "notify/notify.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <fstream>
#include <mutex>

#include "app_fixture.h"
#include "main/profile.h"

namespace kesa::notify {
namespace {

const std::string SITE(config::SITE_ORIGIN);
const std::string HOST(config::SITE_HOST);

TEST(Notify, OnlyTheSitesOwnOriginIsAsked) {
  const struct {
    std::string url;
    bool site;
  } cases[] = {
      {SITE + "/window/notify?x=1#y", true},
      {SITE, true},
      {"https://www." + HOST + "/", false},
      {"https://" + HOST + ".evil.example/", false},
      {"https://evil.example/", false},
      {std::string(config::LOCAL_ORIGIN) + "/index.html", false},
      {"blob:" + SITE + "/6f1c", false},
      {"", false},  // a frame of the page: the engine does not say whose
  };
  for (const auto& c : cases) EXPECT_EQ(is_site_page(c.url), c.site) << c.url;
}

TEST(Notify, TheKeptAnswerIsReadOnlyFromTheUsersOwnFile) {
  test::TempDir dir;
  const auto file = dir.path() / FILE_NAME;
  EXPECT_EQ(kept(dir.path()), std::nullopt);
  for (const bool allowed : {true, false}) {
    ASSERT_TRUE(keep(dir.path(), allowed));
    EXPECT_EQ(kept(dir.path()), allowed);
  }
#ifndef _WIN32
  // Another user of the group could have written the answer.
  ASSERT_EQ(::chmod(file.c_str(), 0620), 0);
  EXPECT_EQ(kept(dir.path()), std::nullopt);
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
#endif
  for (const char* text : {"{", "[]", R"({"allowed":"yes"})", R"({})"}) {
    std::ofstream(file, std::ios::trunc) << text;
    EXPECT_EQ(kept(dir.path()), std::nullopt) << text;
  }
#ifndef _WIN32
  // A link planted in its place is not followed.
  std::ofstream(dir.path() / "planted.json") << R"({"allowed":true})";
  std::filesystem::remove(file);
  std::filesystem::create_symlink(dir.path() / "planted.json", file);
  EXPECT_EQ(kept(dir.path()), std::nullopt);
#endif
}

class Asking : public test::AppTest {
 protected:
  // Asks as the site view's page at `url` would; the answers land in `answers`.
  void ask(const std::string& url) {
    app.fake_view("site")->spec().on_notification_permission(url, [this](bool allowed) {
      std::lock_guard lock(mu);
      answers.push_back(allowed);
    });
  }
  std::vector<bool> got() {
    std::lock_guard lock(mu);
    return answers;
  }
  std::mutex mu;
  std::vector<bool> answers;
};

TEST_F(Asking, OneCardAnswersEveryWaitingRequestAndTheAnswerIsKept) {
  open_window();
  auto site = app.fake_view("site");
  // A page's link or a second answer before any card does nothing.
  site->fire_app_message("native/notify-allow");
  ASSERT_TRUE(ctx.tasks.wait_idle(std::chrono::seconds(5)));
  ask(SITE + "/window/notify");
  ask(SITE + "/window/notify");
  ask("");  // a frame's: refused at once, the card stays
  settle();
  EXPECT_EQ(got(), std::vector<bool>{false});
  EXPECT_TRUE(ctx.shared.get().value.notify);
  EXPECT_EQ(std::ranges::count(log_lines(), "notifications asked"), 1);
  ASSERT_TRUE(eventually([&] { return last_script("site").find(R"("notify":true)") != std::string::npos; }));

  site->fire_app_message("native/notify-block");
  ASSERT_TRUE(eventually([&] { return got().size() == 3; }));
  EXPECT_EQ(got(), (std::vector<bool>{false, false, false}));
  EXPECT_FALSE(ctx.shared.get().value.notify);
  EXPECT_EQ(kept(*data_folder()), false);

  // Kept: answered at once, no card; a late button press changes nothing.
  ask(SITE + "/");
  site->fire_app_message("native/notify-allow");
  ASSERT_TRUE(ctx.tasks.wait_idle(std::chrono::seconds(5)));
  settle();
  EXPECT_EQ(got().size(), 4u);
  EXPECT_FALSE(got().back());
  EXPECT_EQ(kept(*data_folder()), false);
  EXPECT_EQ(std::ranges::count(log_lines(), "notifications asked"), 1);
}

}  // namespace
}  // namespace kesa::notify
