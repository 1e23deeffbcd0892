/*
 * Tests the UI layer: the JSON payloads and one-line guarded scripts built from the cards and the
 * bar state, and how changes reach the site view and the bar view. Every change to the shared
 * cards pushes a script to the site view. The bar gets one only when its own part changes: the
 * update pill's version or its busy mark. Snapshots carry a stamp, and the tests expect an older
 * snapshot never to be drawn after, or to overwrite, a newer one, even with threads racing. Toast
 * timers remove only their own text. A toast made before the site view exists is sent at that
 * view's first page start.
 */
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <thread>

#include "app_fixture.h"

namespace kesa::ui {
namespace {

using namespace std::chrono_literals;

// Every key is always written, with absent cards as null, in a fixed order, so the whole string
// can be compared. Text is JSON-escaped, and bytes that are not UTF-8 become the replacement
// character, as the last case shows.
TEST(Payloads, SiteHasEveryKeyInOrderAndEscapesText) {
  struct Case {
    const char* name;
    Cards cards;
    const char* json;
  };
  const Case cases[] = {
      {"nothing", {}, R"({"signin":null,"update":null,"toast":null})"},
      {"signing in", {.signin = "waiting"}, R"({"signin":"waiting","update":null,"toast":null})"},
      {"update ready", {.update = UpdateCard{"1.2.3", "Faster games."}},
       R"({"signin":null,"update":{"version":"1.2.3","notes":"Faster games.","busy":false,"manual":false},"toast":null})"},
      {"busy manual update", {.update = UpdateCard{"1.2.3", "", true, true}},
       R"({"signin":null,"update":{"version":"1.2.3","notes":"","busy":true,"manual":true},"toast":null})"},
      {"toast with quotes, a backslash and a line break", {.toast = "Say \"hi\" \\ now\nplease"},
       R"({"signin":null,"update":null,"toast":"Say \"hi\" \\ now\nplease"})"},
      {"everything", {.signin = "expired", .update = UpdateCard{"2.0.0", "é"}, .toast = "Hi."},
       R"({"signin":"expired","update":{"version":"2.0.0","notes":"é","busy":false,"manual":false},"toast":"Hi."})"},
      {"notes that are not UTF-8", {.update = UpdateCard{"1.0.0", "a\xff"}},
       R"({"signin":null,"update":{"version":"1.0.0","notes":"a�","busy":false,"manual":false},"toast":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(site_payload(c.cards), c.json) << c.name;
}

TEST(Payloads, BarHasEveryKeyInOrder) {
  // With defaults, all four bar keys are still present: false, false, null, false.
  EXPECT_EQ(bar_payload({}), R"({"max":false,"inactive":false,"update":null,"busy":false})");
  EXPECT_EQ(bar_payload({.max = true, .inactive = true, .update = "1.2.3", .busy = true}),
            R"({"max":true,"inactive":true,"update":"1.2.3","busy":true})");
}

// Each script checks that the page's global object exists before calling set, so a page without it
// does nothing. The script must stay a single line, so the toast's line break is escaped inside
// the payload.
TEST(Payloads, ScriptsAreOneGuardedLine) {
  const Cards cards{.toast = "two\nlines"};
  // The site script takes a second argument after the payload, given here as JSON text.
  EXPECT_EQ(site_script(cards, R"({"key":"k"})"), "window.__kesaApp&&window.__kesaApp.set(" + site_payload(cards) + R"(,{"key":"k"}))");
  EXPECT_EQ(site_script(cards, "{}").find('\n'), std::string::npos);
  EXPECT_EQ(bar_script({}), "window.__kesaBar&&window.__kesaBar.set(" + bar_payload({}) + ")");
}

class Pushes : public test::AppTest {
 protected:
  void SetUp() override { window = open_window(); }

  // How many scripts each view got from what the action did.
  std::pair<std::size_t, std::size_t> pushes_of(const std::function<void()>& action) {
    const auto site = scripts("site").size(), bar = scripts("bar").size();
    action();
    settle();
    return {scripts("site").size() - site, scripts("bar").size() - bar};
  }

  std::shared_ptr<shell::Window> window;
};

TEST_F(Pushes, TheBarHearsOnlyOfWhatChangesThePill) {
  using Counts = std::pair<std::size_t, std::size_t>;
  // Offering an update changes the pill, so both views hear of it once.
  EXPECT_EQ(pushes_of([&] { set_update(ctx, "1.2.3", "notes"); }), (Counts{1, 1}));
  EXPECT_EQ(last_script("bar"), bar_script({.update = "1.2.3"}));
  EXPECT_EQ(pushes_of([&] { change(ctx, [](Cards& c) { c.update->busy = true; }); }), (Counts{1, 1}));
  EXPECT_EQ(last_script("bar"), bar_script({.update = "1.2.3", .busy = true}));
  // The bar state has no toast, so clearing it reaches only the site view.
  EXPECT_EQ(pushes_of([&] { clear_toast(ctx); }), (Counts{1, 0}));
  EXPECT_EQ(pushes_of([&] { change(ctx, [](Cards& c) { c.update.reset(); }); }), (Counts{1, 1}));
  EXPECT_EQ(last_script("bar"), bar_script({}));
  // The app never offers a manual update on the pill.
  EXPECT_EQ(pushes_of([&] { change(ctx, [](Cards& c) { c.update = UpdateCard{"1.2.4", "", false, true}; }); }),
            (Counts{1, 0}));
  // The site's last script is built from the cards as they now stand, manual flag included.
  EXPECT_EQ(last_script("site"), site_push(ctx.shared.get().value));
}

TEST_F(Pushes, AnOlderCopyIsNeverDrawnAfterANewerOne) {
  // change returns the snapshot it made. older gets the lower stamp even though it is pushed
  // second below.
  const auto older = ctx.shared.change([](Cards& c) { c.toast = "older"; });
  const auto newer = ctx.shared.change([](Cards& c) { c.toast = "newer"; });
  const auto before = scripts("site").size();
  push_site(ctx, newer);
  push_site(ctx, older);  // lost the race between two threads
  settle();
  // Exactly one script was added, so the push with the older snapshot was dropped rather than
  // drawn on top.
  EXPECT_EQ(scripts("site").size(), before + 1);
  EXPECT_EQ(last_script("site"), site_push(newer.value));
}

// Two publishers race: the one holding the older snapshot (the pill still offered) publishes
// last. The pill stays gone in the state and on the bar.
TEST_F(Pushes, AnOlderSnapshotPublishedLastNeverBringsThePillBack) {
  const auto offered = ctx.shared.change([](Cards& c) { c.update = UpdateCard{"1.2.3", ""}; });
  const auto removed = ctx.shared.change([](Cards& c) { c.update.reset(); });
  // Draws the pill first, so the test below can check that it is taken away and stays away.
  publish(ctx, offered);
  settle();
  EXPECT_EQ(last_script("bar"), bar_script({.update = "1.2.3"}));
  publish(ctx, removed);
  // offered has a lower stamp than removed. Publishing it last must not bring back the pill, in
  // the bar state or in the bar script.
  publish(ctx, offered);
  settle();
  // The bar's stored state, not only the last script, stays at the empty BarState.
  EXPECT_EQ(ctx.bar.get().value, BarState{});
  EXPECT_EQ(last_script("bar"), bar_script({}));
}

// 4 threads each make 100 toast changes, and on i = 0, 10, …, 90 they also set an update: 10 per
// thread, all racing.
TEST_F(Pushes, ManyQuickChangesFromManyThreadsEndOnTheNewestState) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        change(ctx, [&](Cards& c) { c.toast = std::to_string(t) + "/" + std::to_string(i); });
        if (i % 10 == 0) set_update(ctx, "1.0." + std::to_string(i), "");
      }
    });
  }
  for (auto& t : threads) t.join();
  settle();
  // Whatever the interleaving, each view's last script matches the newest cards and the newest bar
  // state.
  EXPECT_EQ(last_script("site"), site_push(ctx.shared.get().value));
  EXPECT_EQ(last_script("bar"), bar_script(ctx.bar.get().value));
}

// Threads offer and take away the update as fast as they can; whatever order their publishes
// land in, the bar ends showing what the newest cards say.
TEST_F(Pushes, RacingPublishersLeaveTheBarOnTheNewestCards) {
  // 20 rounds of 4 threads × 25 changes. The parity of t + i decides offer or removal, so at every
  // step some threads offer while others remove.
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 25; ++i) {
          change(ctx, [&](Cards& c) {
            if ((t + i) % 2 == 0) {
              c.update = UpdateCard{"1.0." + std::to_string(i), ""};
            } else {
              c.update.reset();
            }
          });
        }
      });
    }
    for (auto& t : threads) t.join();
    settle();
    const auto& card = ctx.shared.get().value.update;
    // Only the card's version reaches the bar. busy stays false here, because these cards never
    // set it.
    const BarState expected{.update = card ? std::optional(card->version) : std::nullopt};
    ASSERT_EQ(ctx.bar.get().value, expected) << "round " << round;
    ASSERT_EQ(last_script("bar"), bar_script(expected)) << "round " << round;
  }
}

class Toasts : public Pushes {
 protected:
  // Settles first, so the value read is the one the site view was last sent.
  std::optional<std::string> drawn_toast() {
    settle();
    return ctx.shared.get().value.toast;
  }
  // Lets the timers that are due fire, and waits until their publishes are drawn.
  void advance(std::chrono::seconds by, std::size_t timers_firing) {
    const auto site = scripts("site").size();
    clock.advance(by);
    ASSERT_TRUE(eventually([&] { return scripts("site").size() >= site + timers_firing; }));
    settle();
    EXPECT_EQ(last_script("site"), site_push(ctx.shared.get().value));
  }
};

// Two toasts 2 s apart: a newer text stays its full time, the same text goes with the first.
TEST_F(Toasts, EachTimerRemovesOnlyItsOwnText) {
  // The first toast comes at 0 s and the second at 2 s. At 6 s the first timer fires: with
  // "first"/"second" it finds another text and leaves it; with "same"/"same" the text matches and
  // it goes. At 8 s the second timer removes whatever remains.
  const struct {
    const char* first;
    const char* second;
    std::optional<std::string> at_6s, at_8s;
  } cases[] = {
      {"first", "second", "second", std::nullopt},
      {"same", "same", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    toast(ctx, c.first);
    // Waits until the first timer sleeps, so the 2 s advance counts toward its time.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(2s);
    toast(ctx, c.second);
    // Both timers must be asleep before time moves on.
    ASSERT_TRUE(clock.wait_for_sleepers(2));
    EXPECT_EQ(drawn_toast(), c.second);
    advance(4s, 1);
    EXPECT_EQ(drawn_toast(), c.at_6s) << c.second;
    advance(2s, 1);
    EXPECT_EQ(drawn_toast(), c.at_8s) << c.second;
  }
}

// Without the site view the toast is only kept; the site view's first page start sends it.
class EarlyToast : public test::AppTest {};

TEST_F(EarlyToast, IsSentAtTheNextPageStart) {
  toast(ctx, "early");
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  make_window();
  settle();
  // Making the window alone sends nothing to the site view. The toast is only kept until a page
  // starts.
  ASSERT_TRUE(scripts("site").empty());
  auto site = app.fake_view("site");
  site->fire_page_load(shell::PageLoad::Started, main::start_address());
  settle();
  EXPECT_EQ(last_script("site"), site_push({.toast = "early"}));
  const auto sent = scripts("site").size();
  // The timer started with the toast, before the window existed, and it still clears the toast
  // after TOAST_TIME.
  clock.advance(TOAST_TIME);
  ASSERT_TRUE(eventually([&] { return scripts("site").size() > sent; }));
  settle();
  EXPECT_EQ(last_script("site"), site_push({}));
}

}  // namespace
}  // namespace kesa::ui
