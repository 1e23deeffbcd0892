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

// The page's text reaches the desktop as the plain text it is, and never whole when huge.
TEST(Notify, DesktopTextIsPlainAndCutOnACharacterBoundary) {
  const struct {
    const char* name;
    std::string text;
    std::size_t max;
    Markup markup;
    std::string out;
  } cases[] = {
      {"markup escaped", R"(<a href="file:///etc">x</a> & <img src=x>)", 100, Markup::Read,
       R"(&lt;a href="file:///etc"&gt;x&lt;/a&gt; &amp; &lt;img src=x&gt;)"},
      {"sent as is", "<b>a</b> & b", 100, Markup::Plain, "<b>a</b> & b"},
      {"an entity is text", "&amp;", 100, Markup::Read, "&amp;amp;"},
      {"cut before escaping", "ab<cd", 3, Markup::Read, "ab&lt;"},
      {"two-byte characters", "\u00e9\u00e9\u00e9", 2, Markup::Plain, "\u00e9\u00e9"},
      {"never inside a character", "a\U0001F600b", 2, Markup::Plain, "a\U0001F600"},
      {"after a four-byte one", "\U0001F600\U0001F600", 1, Markup::Plain, "\U0001F600"},
      {"exactly the bound", "abc", 3, Markup::Plain, "abc"},
      {"nothing", "", 3, Markup::Read, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_text(c.text, c.max, c.markup), c.out) << c.name;

  const std::string huge(1 << 20, 'x');
  EXPECT_EQ(desktop_text(huge, MAX_TITLE_CHARS, Markup::Plain).size(), MAX_TITLE_CHARS);
  EXPECT_EQ(desktop_text(huge, MAX_BODY_CHARS, Markup::Read).size(), MAX_BODY_CHARS);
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

TEST_F(Asking, TheWindowsOwnQuestionAnswersEveryWaitingRequestAndTheAnswerIsKept) {
  open_window();
  auto site = app.fake_view("site");
  auto window = app.fake_window("main");
  // The page can no longer answer by asking the app: that request is not one it takes.
  site->fire_app_message("native/notify-allow");
  ASSERT_TRUE(ctx.tasks.wait_idle(std::chrono::seconds(5)));
  ask(SITE + "/window/notify");
  ask(SITE + "/window/notify");
  ask("");  // a frame's: refused at once, no question for it
  ASSERT_TRUE(eventually([&] { return window->question().has_value(); }));
  settle();
  EXPECT_EQ(got(), std::vector<bool>{false});
  EXPECT_EQ(app.count("main.ask"), 1u);
  EXPECT_EQ(std::ranges::count(log_lines(), "notifications asked"), 1);
  const auto question = *window->question();
  EXPECT_EQ(question.title, "Allow notifications?");
  EXPECT_EQ(question.text, HOST + " would like to send you notifications, also while Kesa is in the background.");
  EXPECT_EQ((std::pair(question.accept, question.decline)), (std::pair<std::string, std::string>("Allow", "Don't allow")));
  // Nothing of it reaches the page.
  EXPECT_EQ(last_script("site").find("notif"), std::string::npos);

  ASSERT_TRUE(window->press(false));
  EXPECT_EQ(got(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(kept(*data_folder()), false);
  EXPECT_EQ(log_lines().back(), "notifications not allowed");

  // Kept: answered at once, nothing asked; no question is left to press.
  ask(SITE + "/");
  settle();
  EXPECT_FALSE(window->press(true));
  EXPECT_EQ(got().size(), 4u);
  EXPECT_FALSE(got().back());
  EXPECT_EQ(kept(*data_folder()), false);
  EXPECT_EQ(app.count("main.ask"), 1u);
}

TEST_F(Asking, AWindowThatCannotAskRefusesForNowAndKeepsNothing) {
  open_window();
  app.fake_window("main")->failures.set("ask");
  ask(SITE + "/");
  ASSERT_TRUE(eventually([&] { return got().size() == 1; }));
  EXPECT_FALSE(got().front());
  EXPECT_EQ(kept(*data_folder()), std::nullopt);
  EXPECT_EQ(log_lines().back(), "couldn't ask about notifications: fake: ask failed");
  // Asked again next time, once the window can.
  app.fake_window("main")->failures.set("ask", false);
  ask(SITE + "/");
  ASSERT_TRUE(eventually([&] { return app.fake_window("main")->question().has_value(); }));
}

}  // namespace
}  // namespace kesa::notify
