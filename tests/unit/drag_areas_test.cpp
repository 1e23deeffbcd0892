#include "bar/drag_areas.h"

#include <gtest/gtest.h>

namespace kesa::bar {
namespace {

TEST(DragAreas, ReadsWholePixelRectanglesAndRefusesAnythingElseWhole) {
  auto areas = parse_drag_areas("[[0,0,120.4,36],[300.6,0,500,36]]");
  ASSERT_TRUE(areas) << areas.error();
  EXPECT_EQ(*areas, (std::vector<DragArea>{{0, 0, 120, 36}, {301, 0, 500, 36}}));
  EXPECT_TRUE(areas->at(0).contains(119.5, 35.9));
  EXPECT_FALSE(areas->at(0).contains(120, 10));
  EXPECT_TRUE(parse_drag_areas("[]").value().empty());

  const std::string too_many = [] {
    std::string s = "[";
    for (std::size_t i = 0; i <= MAX_DRAG_AREAS; ++i) s += std::string(i ? "," : "") + "[0,0,1,1]";
    return s + "]";
  }();
  for (const std::string& bad : std::vector<std::string>{"", "{}", "[1,2,3,4]", "[[0,0,1]]", "[[0,0,1,1,1]]", "[[0,\"0\",1,1]]",
                                "[[0,0,-1,1]]", "[[0,0,1e9,1]]", "[[-1e9,0,1,1]]", "[[0,0,1,1]", too_many}) {
    EXPECT_FALSE(parse_drag_areas(bad)) << bad;
  }
}

}  // namespace
}  // namespace kesa::bar
