/*
 * Exercises the fake shell that the other tests run against. post_and_wait runs a task on the fake
 * app's main thread, and runs a nested call in place. Posted tasks run in posting order once drain
 * is called. The fake records each call as a text line and can be told to fail a named call. A
 * view's navigation handler decides whether the view's url changes.
 */
#include "shell/fake/fake_shell.h"

#include <gtest/gtest.h>

#include <thread>

namespace kesa::shell::fake {
namespace {

TEST(FakeShell, PostAndWaitRunsOnTheMainThreadAndInPlaceWhenAlreadyThere) {
  FakeApp app;
  // The test thread is not the fake's main thread, so the outer post_and_wait must hand its task
  // over.
  EXPECT_FALSE(app.on_main_thread());
  bool ran_on_main = false, nested_ran = false;
  app.post_and_wait([&] {
    ran_on_main = app.on_main_thread();
    app.post_and_wait([&] { nested_ran = true; });  // would deadlock if it queued
  });
  EXPECT_TRUE(ran_on_main);
  EXPECT_TRUE(nested_ran);
}

TEST(FakeShell, PostedTasksRunInOrder) {
  FakeApp app;
  std::vector<int> order;
  // Each task copies its own i; the vector is captured by reference and is read only after drain
  // has run every task.
  for (int i = 0; i < 100; ++i) app.post([&, i] { order.push_back(i); });
  app.drain();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(FakeShell, RecordsCallsAndInjectsFailures) {
  FakeApp app;
  auto window = app.make_window({.label = "main", .inner_size = {1280, 800}});
  ASSERT_TRUE(window);
  auto fake = app.fake_window("main");
  // A set failure makes inner_size return an empty result; setting it to false lifts it again.
  fake->failures.set("inner_size");
  EXPECT_FALSE((*window)->inner_size());
  fake->failures.set("inner_size", false);
  EXPECT_EQ((*window)->inner_size().value(), (Size{1280, 800}));
  auto view = (*window)->add_view({.label = "site", .local_page = "index.html"}, {0, 36, 1280, 764});
  ASSERT_TRUE(view);
  (*view)->eval("a()");
  (*view)->eval("b()");
  // Drained before reading the scripts, so both queued evals have run.
  app.drain();
  EXPECT_EQ(app.fake_view("site")->scripts(), (std::vector<std::string>{"a()", "b()"}));
  // Both inner_size calls are logged, the failed one too, and add_view records its rectangle as
  // x,y then widthxheight.
  EXPECT_EQ(app.calls(), (std::vector<std::string>{"app.make_window main", "main.inner_size", "main.inner_size",
                                                   "main.add_view site 0,36 1280x764", "site.eval a()",
                                                   "site.eval b()"}));
}

TEST(FakeShell, ANavigationAsksTheViewsHandler) {
  FakeApp app;
  auto window = app.make_window({.label = "main"}).value();
  std::vector<std::string> asked;
  auto view = window
                  ->add_view({.label = "site",
                              .on_navigation =
                                  [&](const std::string& url) {
                                    asked.push_back(url);
                                    return url.starts_with("https://");
                                  }},
                             {})
                  .value();
  ASSERT_TRUE(view->navigate("https://a/"));
  // navigate still succeeds for ftp: the handler's false keeps the url at the https page rather
  // than failing the call.
  ASSERT_TRUE(view->navigate("ftp://b/"));
  EXPECT_EQ(view->url().value(), "https://a/");
  EXPECT_EQ(asked, (std::vector<std::string>{"https://a/", "ftp://b/"}));
}

}  // namespace
}  // namespace kesa::shell::fake
