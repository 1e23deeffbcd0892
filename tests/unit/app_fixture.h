// A core running against the fake shell and a test clock, with its log in a fresh folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "frame/frame.h"
#include "main/config.h"
#include "ui/ui.h"
#include "main/context.h"
#include "main/set_up.h"
#include "shell/fake/fake_shell.h"
#include "test_support.h"
#include "win/win.h"

namespace kesa::test {

class AppTest : public ::testing::Test {
 protected:
  // Unit tests never reach the network: a sign-in started here finds the site unreachable
  // unless the test hands in an API of its own.
  AppTest() {
    ctx.signin.post = [](std::string_view, const nlohmann::json&) -> Result<std::pair<net::Status, nlohmann::json>> {
      return fail("no network in unit tests");
    };
  }
  // Timers and short threads still hold the context: let every timer fire and every thread end
  // before it goes.
  ~AppTest() override {
    ctx.updates.stopped = true;
    for (int i = 0; i < 100 && !ctx.tasks.wait_idle(std::chrono::milliseconds(50)); ++i) {
      clock.advance(std::chrono::hours(1));
    }
    settle();
  }

  // Runs what was posted so far, and what that posted in turn (a push posts its eval).
  void settle() {
    for (int i = 0; i < 3; ++i) app.drain();
  }

  bool eventually(const std::function<bool()>& pred) { return app.wait_until(pred); }

  // The log's messages, without their timestamps.
  std::vector<std::string> log_lines() {
    std::istringstream in(read_file(dir.path() / std::string(config::APP_ID) / "kesa.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }
  bool logged(std::string_view message) { return std::ranges::count(log_lines(), message) > 0; }

  // Phase one, on the main thread as the set-up step runs it.
  std::shared_ptr<shell::Window> make_window() {
    std::shared_ptr<shell::Window> window;
    app.post_and_wait([&] { window = frame::make_window(ctx).value(); });
    return window;
  }

  // Both phases, done; phase two runs on the test thread.
  std::shared_ptr<shell::Window> open_window() {
    auto window = make_window();
    win::load_site(ctx, window, main::start_address());
    settle();
    return window;
  }

  std::vector<std::string> scripts(std::string_view label) { return app.fake_view(label)->scripts(); }
  std::string last_script(std::string_view label) {
    auto all = scripts(label);
    return all.empty() ? std::string() : all.back();
  }
  // The site's push of the cards, sealed with the keys of this moment.
  std::string site_push(const ui::Cards& cards) { return ui::site_script(cards, ctx.card_keys.seal(cards)); }

  TempDir dir;
  ScopedEnv xdg{test::DATA_HOME, utf8_of(dir.path())};
  shell::fake::FakeApp app;
  TestClock clock;
  main::Context ctx{app, clock};
};

}  // namespace kesa::test
