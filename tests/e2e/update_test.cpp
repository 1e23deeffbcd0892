// A newer release as a user meets it on screen: the card, the title bar's pill and the toast;
// the pill, closing the window and a terminating signal hand over to the installer, a stand-in
// that records how it was started (the real installer's restart runs in tests/installer/update_e2e.sh).
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <nlohmann/json.hpp>

#include "e2e.h"

namespace kesa::e2e {
namespace {

// The pill sits left of the three 46-pixel window buttons, 10 pixels from them.
Rect pill_area(const Rect& client) { return {client.x + client.width - 138 - 10 - 160, client.y + 4, 160, BAR - 8}; }

// The update card in the lower left corner: "Update now" and "Later" side by side; a strip of
// each, clear of their labels.
struct Offer {
  bool update_now = false, later = false;
  int later_y = 0;
};
Offer offer(const Screen& screen, const Rect& client) {
  const auto lime = card_look(screen, client, 50, 80), ghost = card_look(screen, client, 206, 236);
  return {lime.lime.has_value(), ghost.ghost_buttons() == 1, ghost.ghost_buttons() == 1 ? ghost.last_ghost() : 0};
}

int lime_pixels(const Screen& screen, const Rect& area) {
  int n = 0;
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      n += is_lime(screen.at(x, y)) ? 1 : 0;
    }
  }
  return n;
}

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The demo site lists 0.3.5 with a stand-in installer that records how it was started; the
// app is ready once the update is staged and on offer.
class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    site().reset();
    const auto folder = shell_test::fresh_folder("update");
    record_ = folder / "installer.txt";
    site().control("release", {{"profile", "linux"},
                               {"version", "0.3.5"},
                               {"installer", "printf '%s\\n' \"$*\" \"$KESA_PID\" > '" + record_.string() + "'\n"}});
    app_ = std::make_unique<App>(App::Options{.folder = folder});
    window_ = app_->ready_in_front();
    client_ = client_area(window_);
    // The first check comes 10 s after the start.
    ASSERT_TRUE(app_->wait_log("update 0.3.5 ready", 40s));
  }

  // What the installer was started with, and the process it was told to wait for.
  std::vector<std::string> installer_started() {
    until([&] { return lines_of(record_).size() == 2; });
    return lines_of(record_);
  }

  std::filesystem::path record_;
  std::unique_ptr<App> app_;
  std::string window_;
  Rect client_;
};

TEST_F(Update, ThePillOnTheOfferRestartsThroughTheInstaller) {
  const auto offered = screen_until(app_->folder(), "offered", [&](const Screen& s) {
    const auto card = offer(s, client_);
    return card.update_now && card.later && lime_pixels(s, pill_area(client_)) > 200 && toast_shown(s, toast_area(client_));
  });
  ASSERT_TRUE(offered) << "no card with \"Update now\" and \"Later\", pill and toast together";

  const auto pill = pill_area(client_);
  click(client_, pill.x - client_.x + pill.width - 40, BAR / 2);
  EXPECT_EQ(app_->wait_exit(15s), 0);
  EXPECT_EQ(installer_started(), (std::vector<std::string>{"/S /UPDATE /R", std::to_string(app_->pid())}));
}

TEST_F(Update, LaterPutsTheOfferAwayAndClosingTheWindowInstallsWithoutARestart) {
  const auto offered = screen_until(app_->folder(), "offered", [&](const Screen& s) { return offer(s, client_).later; });
  ASSERT_TRUE(offered);
  click(client_, 220, offer(*offered, client_).later_y - client_.y);
  // Card and pill go; the toast says when the update comes.
  EXPECT_TRUE(screen_until(app_->folder(), "later", [&](const Screen& s) {
    const auto card = offer(s, client_);
    return !card.update_now && !card.later && lime_pixels(s, pill_area(client_)) == 0 && toast_shown(s, toast_area(client_));
  }));

  run("xdotool windowactivate --sync " + window_ + " key --clearmodifiers alt+F4");
  EXPECT_EQ(app_->wait_exit(15s), 0);
  EXPECT_EQ(installer_started(), (std::vector<std::string>{"/S /UPDATE", std::to_string(app_->pid())}));
}

TEST_F(Update, ATerminatingSignalInstallsAsClosingDoes) {
  ::kill(app_->pid(), SIGTERM);
  EXPECT_EQ(app_->wait_exit(15s), 0);
  EXPECT_EQ(installer_started(), (std::vector<std::string>{"/S /UPDATE", std::to_string(app_->pid())}));
}

}  // namespace
}  // namespace kesa::e2e
