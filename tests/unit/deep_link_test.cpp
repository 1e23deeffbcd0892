#include <gtest/gtest.h>

#include "shell/shell.h"

namespace kesa::shell {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> link;
};

class RecogniseDeepLink : public ::testing::TestWithParam<Case> {};

TEST_P(RecogniseDeepLink, TakesOnlyOneAbsoluteUrlOfTheScheme) {
  EXPECT_EQ(recognise_deep_link(GetParam().args, {"kesa"}), GetParam().link);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecogniseDeepLink,
    ::testing::Values(Case{"open_link", {"kesa", "kesa://open/games?x=1"}, "kesa://open/games?x=1"},
                      Case{"scheme_in_capitals", {"kesa", "KESA://open/"}, "KESA://open/"},
                      Case{"no_argument", {"kesa"}, std::nullopt},
                      Case{"two_arguments", {"kesa", "kesa://open/a", "kesa://open/b"}, std::nullopt},
                      Case{"other_scheme", {"kesa", "https://kesa.gg/"}, std::nullopt},
                      Case{"scheme_prefix_only", {"kesa", "kesax://open/"}, std::nullopt},
                      Case{"relative", {"kesa", "/open/games"}, std::nullopt},
                      Case{"plain_word", {"kesa", "kesa"}, std::nullopt},
                      Case{"invalid_host", {"kesa", "kesa://exa mple/"}, std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kesa::shell
