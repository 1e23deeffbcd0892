/*
 * Tests the log. log_line writes a millisecond time as seconds, a dot and three digits, then the
 * message. log appends lines to kesa.log in an app folder under the data folder named by the
 * environment, starts the file over past a size limit, and keeps lines whole under concurrent
 * writers. The LogFile fixture points the data-home variable at a temporary folder for each test.
 */
#include "main/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "main/config.h"
#include "test_support.h"

namespace kesa::main {
namespace {

using test::read_file;
using test::ScopedEnv;
using test::TempDir;

TEST(LogLine, WritesSecondsThenThreeDigitMillis) {
  struct Case {
    std::int64_t millis;
    const char* line;
  };
  // Worked: 1'700'000'000'005 ms is 1700000000 s and 5 ms, written .005; a time before 1970 prints
  // as 0.000.
  const Case cases[] = {
      {1'700'000'000'005, "1700000000.005 setting up\n"},
      {1'700'000'000'999, "1700000000.999 setting up\n"},
      {1'700'000'000'000, "1700000000.000 setting up\n"},
      {7, "0.007 setting up\n"},
      {-1'500, "0.000 setting up\n"},  // before 1970
  };
  for (const auto& c : cases) EXPECT_EQ(log_line(c.millis, "setting up"), c.line) << c.millis;
}

TEST(LogLine, KeepsTheMessageByteForByte) {
  // The message is not escaped: its newline and UTF-8 pass through, and one newline is added.
  EXPECT_EQ(log_line(1000, "two\nlines é"), "1.000 two\nlines é\n");
}

class LogFile : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv xdg{test::DATA_HOME, utf8_of(dir.path())};
  std::filesystem::path file = dir.path() / std::string(config::APP_ID) / "kesa.log";
};

TEST_F(LogFile, FirstCallCreatesTheFolderAndTheFile) {
  log("start 0.3.4 on linux");
  const auto text = read_file(file);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d+\.\d{3} start 0\.3\.4 on linux\n)"))) << text;
}

#ifndef _WIN32
TEST_F(LogFile, FallsBackToHomeWhenXdgIsUnset) {
  // With the XDG variable unset the folder becomes HOME/.local/share/<APP_ID>.
  ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", dir.path().string());
  log("hello");
  EXPECT_NE(read_file(dir.path() / ".local/share" / std::string(config::APP_ID) / "kesa.log").find(" hello\n"),
            std::string::npos);
}
#endif

TEST_F(LogFile, WithNeitherFolderVariableNothingIsWritten) {
  ScopedEnv no_xdg(test::DATA_HOME, std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  log("dropped");
  EXPECT_FALSE(std::filesystem::exists(file));
  // Not even the app's folder is created.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(LogFile, AFileAtTheLimitIsAppendedToAndOnePastItStartsOver) {
  std::filesystem::create_directories(file.parent_path());
  // A file of exactly LOG_LIMIT bytes keeps its content and gets the line appended; at LOG_LIMIT +
  // 1 it is replaced by the new line alone.
  for (std::uintmax_t size : {LOG_LIMIT, LOG_LIMIT + 1}) {
    test::write_file(file, std::string(size, 'x'));
    log("next");
    const auto text = read_file(file);
    if (size == LOG_LIMIT) {
      EXPECT_EQ(text.substr(0, LOG_LIMIT), std::string(LOG_LIMIT, 'x'));
      EXPECT_TRUE(text.ends_with(" next\n"));
    } else {
      EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d+\.\d{3} next\n)"))) << text.size();
    }
  }
}

TEST_F(LogFile, ManyThreadsNeverMixTheirLines) {
  // Short lines keep 8,000 of them below the size limit.
  constexpr int threads = 8, lines = 1000;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t] {
      for (int i = 0; i < lines; ++i) log(std::to_string(t) + " " + std::to_string(i));
    });
  }
  for (auto& w : workers) w.join();
  const auto text = read_file(file);
  // Every line must be one whole timestamp, thread number and counter, so an interleaved write
  // breaks either the match or the count.
  const std::regex whole(R"(\d+\.\d{3} \d \d+)");
  std::istringstream in(text);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
    ++count;
  }
  EXPECT_EQ(count, threads * lines);
}

}  // namespace
}  // namespace kesa::main
