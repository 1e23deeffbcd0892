/*
 * Tests the bar's two inputs from its page: parse_drag_areas, which turns a JSON list of
 * rectangles into whole-pixel drag areas, and answer_bar_message, which decides whether a web
 * message from a view gets a reply and which command, if any, it runs through the callback it is
 * given.
 */
#include "bar/drag_areas.h"

#include <gtest/gtest.h>

#include "bar/channel.h"
#include "main/config.h"

namespace kesa::bar {
namespace {

TEST(DragAreas, ReadsWholePixelRectanglesAndRefusesAnythingElseWhole) {
  auto areas = parse_drag_areas("[[0,0,120.4,36],[300.6,0,500,36]]");
  ASSERT_TRUE(areas) << areas.error();
  // Coordinates round to the nearest pixel: 120.4 becomes 120 and 300.6 becomes 301.
  EXPECT_EQ(*areas, (std::vector<DragArea>{{0, 0, 120, 36}, {301, 0, 500, 36}}));
  // 119.5 and 35.9 fall inside an area whose third and fourth values are 120 and 36, while 120
  // itself does not.
  EXPECT_TRUE(areas->at(0).contains(119.5, 35.9));
  EXPECT_FALSE(areas->at(0).contains(120, 10));
  EXPECT_TRUE(parse_drag_areas("[]").value().empty());

  const std::string too_many = [] {
    std::string s = "[";
    // This builds MAX_DRAG_AREAS + 1 rectangles: i runs from 0 to the limit inclusive, with a
    // comma before each but the first.
    for (std::size_t i = 0; i <= MAX_DRAG_AREAS; ++i) s += std::string(i ? "," : "") + "[0,0,1,1]";
    return s + "]";
  }();
  // One bad member refuses the whole list: wrong shape, three or five numbers, a quoted number, a
  // negative or huge value, a missing bracket, or one area too many.
  for (const std::string& bad : std::vector<std::string>{"", "{}", "[1,2,3,4]", "[[0,0,1]]", "[[0,0,1,1,1]]", "[[0,\"0\",1,1]]",
                                "[[0,0,-1,1]]", "[[0,0,1e9,1]]", "[[-1e9,0,1,1]]", "[[0,0,1,1]", too_many}) {
    EXPECT_FALSE(parse_drag_areas(bad)) << bad;
  }
}

// The web-message form of the bar's bridge: who is answered, what runs, what comes back.
TEST(BarChannel, RunsOnlyTheCapabilityCommandsOfTheBarPage) {
  // The sender must be exactly this page at the local origin; query and fragment are ignored, but
  // another page, the site origin, user info in the URL or about:blank gets no reply.
  const std::string bar_page = std::string(config::LOCAL_ORIGIN) + "/bar.html";
  struct Case {
    std::string label, source, json;
    std::optional<std::string> reply;
    std::vector<std::string> ran;
  };
  const std::vector<Case> cases{
      {"bar", bar_page, R"({"id":1,"command":"minimize"})", R"({"answer":null,"id":1})", {"minimize"}},
      {"bar", bar_page + "?x=1#y", R"({"id":2,"command":"is_maximized"})", R"({"answer":true,"id":2})", {"is_maximized"}},
      {"bar", bar_page, R"({"id":3,"command":"set_drag_areas [[0,0,10,36]]"})", R"({"answer":null,"id":3})",
       {"set_drag_areas [[0,0,10,36]]"}},
      // Refused, and nothing runs: unknown names, a known one with something after it, the site view.
      {"bar", bar_page, R"({"id":4,"command":"exit"})", R"({"error":"refused","id":4})", {}},
      {"bar", bar_page, R"({"id":5,"command":"close now"})", R"({"error":"refused","id":5})", {}},
      {"site", bar_page, R"({"id":6,"command":"close"})", R"({"error":"refused","id":6})", {}},
      // Never answered: any other sender, or no request in the message.
      {"bar", std::string(config::LOCAL_ORIGIN) + "/index.html", R"({"id":8,"command":"close"})", std::nullopt, {}},
      {"bar", std::string(config::SITE_ORIGIN) + "/bar.html", R"({"id":9,"command":"close"})", std::nullopt, {}},
      {"bar", "https://user@" + bar_page.substr(bar_page.find("//") + 2), R"({"id":10,"command":"close"})", std::nullopt, {}},
      {"bar", "about:blank", R"({"id":11,"command":"close"})", std::nullopt, {}},
      {"bar", bar_page, R"("close")", std::nullopt, {}},
      {"bar", bar_page, R"({"id":-1,"command":"close"})", std::nullopt, {}},
      {"bar", bar_page, R"({"id":12,"command":["close"]})", std::nullopt, {}},
      {"bar", bar_page, "{", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ran;
    // The callback records what runs and answers true for is_maximized and no value otherwise,
    // which the reply shows as null.
    const auto reply = answer_bar_message(c.label, c.source, c.json, [&](std::string_view command) -> Result<std::optional<bool>> {
      ran.emplace_back(command);
      if (command == "is_maximized") return true;
      return std::nullopt;
    });
    // Replies are compared as exact strings, so their key order is checked as well.
    EXPECT_EQ(reply, c.reply) << c.label << " " << c.source << " " << c.json;
    EXPECT_EQ(ran, c.ran) << c.json;
  }
  const auto failed = answer_bar_message("bar", bar_page, R"({"id":13,"command":"close"})",
                                         [](std::string_view) -> Result<std::optional<bool>> { return fail("gone"); });
  // When the command itself fails, the reply says failed rather than passing on the callback's own
  // text.
  EXPECT_EQ(failed, R"({"error":"failed","id":13})");
}

}  // namespace
}  // namespace kesa::bar
