/*
 * Checks the base helpers against fixed answers: SHA-256 in one call, in pieces and over a file,
 * unpadded base64url, random bytes, one-line failure text, the test clock in both its modes, and
 * where the data folder lands for each environment. The tests share no state; each builds what it
 * needs, and the file test writes only into its own temporary folder.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/paths.h"
#include "base/random.h"
#include "base/result.h"
#include "base/sha256.h"
#include "test_support.h"

namespace kesa {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(to_hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 pieces;  // the same digest fed in pieces, and the state starts over after finish
  pieces.update("a");
  pieces.update("bc");
  EXPECT_EQ(pieces.finish(), sha256("abc"));
  EXPECT_EQ(pieces.finish(), sha256(""));
}

TEST(Sha256, FileMatchesSha256sum) {
  test::TempDir dir;
  const auto file = dir.path() / "big.bin";
  std::string data(25 * 1024 * 1024, '\0');
  // Each byte comes from a multiply and shift of its index, so the content varies along the whole
  // file rather than being all zeros.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  test::write_file(file, data);
  auto digest = sha256_file(file);
  ASSERT_TRUE(digest) << digest.error();
#ifdef _WIN32
  // No sha256sum beside a Windows program: the digest of the same bytes in memory.
  EXPECT_EQ(*digest, sha256(data));
#else
  std::string cmd = "sha256sum " + file.string();
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // The tool prints 64 hex digits before the file name; only those are read, and the 65th byte
  // stays zero to end the string.
  char out[65] = {};
  ASSERT_EQ(std::fread(out, 1, 64, pipe), 64u);
  ::pclose(pipe);
  EXPECT_EQ(to_hex(*digest), std::string(out));
#endif
  // A missing file yields a failure, not a digest.
  EXPECT_FALSE(sha256_file(dir.path() / "missing"));
}

TEST(Base64url, ChallengeOfTheRfc7636Example) {
  const auto digest = sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(base64url(digest), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// The three bytes give 6-bit values 62 and 63, so the url-safe '-' and '_' show up. For the one
// byte 0xfb, 111110 is 62, '-', and its last two bits 11 padded with zeros give 110000, 48, 'w',
// with no '=' after.
TEST(Base64url, NoPaddingAtAnyLength) {
  const std::uint8_t bytes[] = {0xfb, 0xff, 0xfe};
  EXPECT_EQ(base64url(std::span(bytes, 0)), "");
  EXPECT_EQ(base64url(std::span(bytes, 1)), "-w");
  EXPECT_EQ(base64url(std::span(bytes, 2)), "-_8");
  EXPECT_EQ(base64url(std::span(bytes, 3)), "-__-");
  // The second argument is the length the text must have: the '=' is refused, and a
  // three-character text checked against 4 fails too.
  EXPECT_TRUE(is_base64url("abc-_Z09", 8));
  EXPECT_FALSE(is_base64url("abc-_Z0=", 8));
  EXPECT_FALSE(is_base64url("abc", 4));
}

TEST(Random, ThirtyTwoBytesGiveFortyThreeCharacters) {
  auto a = random_32();
  auto b = random_32();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // 32 bytes are 256 bits; at six bits a character that is 42 full characters with 4 bits left
  // over, hence 43 characters with no padding.
  EXPECT_TRUE(is_base64url(base64url(*a), 43));
}

TEST(Result, FailureTextIsOneLine) {
  Result<int> r = fail("first\r\nsecond\n");
  ASSERT_FALSE(r);
  // The CR and the LF between the two lines each become a space and the trailing LF leaves
  // nothing, so the error fits on one log line.
  EXPECT_EQ(r.error(), "first  second");
}

TEST(TestClock, SleepersWakeOnlyWhenTimeIsAdvancedPastThem) {
  TestClock clock;
  const auto start = clock.now();
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleep_for(std::chrono::seconds(6));
    woke = true;
  });
  // The thread must be asleep before time moves, so that the advances below count from the moment
  // it sleeps.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(clock.sleepers(), 1u);
  EXPECT_FALSE(woke);
  // This brings time to exactly six seconds, which is enough: the sleeper wakes on reaching its
  // end, and passed also holds at an equal time.
  clock.advance(std::chrono::seconds(1));
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(6));
  EXPECT_TRUE(clock.passed(start + std::chrono::seconds(6)));
}

TEST(TestClock, AutoModeMovesTimeWithEverySleep) {
  TestClock clock(TestClock::Mode::Auto);
  const auto deadline = clock.deadline(std::chrono::seconds(60));
  int sleeps = 0;
  while (!clock.passed(deadline)) {
    clock.sleep_for(std::chrono::milliseconds(25));
    ++sleeps;
  }
  // In Auto mode each sleep moves the clock by its own length, so 60 s in 25 ms steps takes 60000
  // / 25 = 2400 sleeps before passed turns true.
  EXPECT_EQ(sleeps, 2400);
}

TEST(DataFolder, ByTheRulesOfEachDesktop) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* local_app_data;
    std::optional<std::string> linux_folder;
    std::optional<std::string> windows_folder;
  };
  // XDG_DATA_HOME counts on Linux only when absolute; empty or relative falls back to HOME plus
  // .local/share, and with neither there is no folder. On Windows LOCALAPPDATA counts only with a
  // drive and a root, or as a UNC path, and the name is joined with a forward slash.
  const Case cases[] = {
      {"/x", "/h", "C:\\Users\\u\\AppData\\Local", "/x/gg.kesa.desktop", "C:\\Users\\u\\AppData\\Local/gg.kesa.desktop"},
      {nullptr, "/h", nullptr, "/h/.local/share/gg.kesa.desktop", std::nullopt},
      {"", "/h", nullptr, "/h/.local/share/gg.kesa.desktop", std::nullopt},
      {"relative", "/h", nullptr, "/h/.local/share/gg.kesa.desktop", std::nullopt},
      {nullptr, nullptr, nullptr, std::nullopt, std::nullopt},
      // A relative or empty LOCALAPPDATA would put the folder under the working folder or at
      // the root of the current drive.
      {nullptr, nullptr, "", std::nullopt, std::nullopt},
      {nullptr, nullptr, "AppData\\Local", std::nullopt, std::nullopt},
      {nullptr, nullptr, "\\Users\\u", std::nullopt, std::nullopt},
      {nullptr, nullptr, "C:Local", std::nullopt, std::nullopt},
      {nullptr, nullptr, "C:/Users/u", std::nullopt, "C:/Users/u/gg.kesa.desktop"},
      {nullptr, nullptr, "\\\\server\\home\\u", std::nullopt, "\\\\server\\home\\u/gg.kesa.desktop"},
  };
  for (const auto& c : cases) {
    // The lookup answers from the case's row, so the test neither reads nor changes the real
    // environment.
    EnvLookup env = [&](const char* name) -> const char* {
      std::string_view n(name);
      if (n == "XDG_DATA_HOME") return c.xdg;
      if (n == "HOME") return c.home;
      if (n == "LOCALAPPDATA") return c.local_app_data;
      return nullptr;
    };
    auto linux_folder = linux_data_folder(env, "gg.kesa.desktop");
    auto windows_folder = windows_data_folder(env, "gg.kesa.desktop");
    EXPECT_EQ(linux_folder, c.linux_folder);
    EXPECT_EQ(windows_folder, c.windows_folder);
  }
}

}  // namespace
}  // namespace kesa
