// What the Windows build does its own way: the random sources, command lines, the wide
// environment and paths made from UTF-8.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "base/command_line.h"
#include "base/paths.h"
#include "base/random.h"
#include "main/browser.h"
#include "main/config.h"
#include "main/log.h"
#include "main/profile.h"
#include "test_support.h"
#include "update/state.h"

namespace kesa {
namespace {

// Each source is drawn twice and the two draws must differ. Only ProcessPrng may come back empty,
// and then only with the exact "not available" reason. Any other failure of either source still
// fails the test.
TEST(RandomSource, EachSourceGivesFreshBytesOrSaysItIsMissing) {
  for (auto source : {RandomSource::ProcessPrng, RandomSource::BCryptGenRandom}) {
    auto a = random_32(source);
    auto b = random_32(source);
    if (source == RandomSource::ProcessPrng && !a) {
      // Windows 10 and later have it; Wine 8 does not.
      EXPECT_EQ(a.error(), "ProcessPrng: not available");
      continue;
    }
    ASSERT_TRUE(a && b) << static_cast<int>(source);
    EXPECT_NE(*a, *b);
  }
  EXPECT_TRUE(random_32());  // whichever this system has
}

// Splits a line back into arguments with Windows' own CommandLineToArgvW, so command_line is
// checked against the system's parser and not against a copy of its quoting rules. The line
// reaches its wide form through path_from_utf8, and each argument goes back to UTF-8 through
// utf8_of. The returned array is released with LocalFree.
std::vector<std::string> split_again(const std::string& line) {
  int argc = 0;
  const std::wstring wide = path_from_utf8(line).wstring();
  wchar_t** argv = CommandLineToArgvW(wide.c_str(), &argc);
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.push_back(utf8_of(std::filesystem::path(argv[i])));
  LocalFree(argv);
  return out;
}

// Cases cover letters beyond ASCII and spaces in a path, inner quotes, a trailing backslash,
// backslashes before a quote, an empty argument, and an address with & and quotes. Each must come
// back unchanged after quoting and splitting.
TEST(CommandLine, ComesBackAsTheSameArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {"C:\\Users\\u\\AppData\\Local\\gg.kesa.desktop\\updates\\KesaSetup-0.3.5.exe", "/S", "/UPDATE", "/R"},
      {"C:\\Users\\Zoë Ünal\\AppData\\Local\\gg.kesa.desktop\\updates\\KesaSetup-0.3.5.exe", "/S", "/UPDATE"},
      {"C:\\Program Files\\Kesa\\Kesa.exe", "a \"quoted\" word", "ends in a backslash\\", "two\\\\\"q", ""},
      {"rundll32.exe", "url.dll,FileProtocolHandler", "https://kesa.gg/download?app=failed&x=\"y z\""},
  };
  for (const auto& args : cases) {
    // args[0] is the program and the rest are its arguments. The built line is printed when a case
    // fails.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    EXPECT_EQ(split_again(command_line(args[0], rest)), args) << command_line(args[0], rest);
  }
  // The installer's line as written: its path in double quotes, each argument after one space.
  EXPECT_EQ(command_line("C:\\a b\\KesaSetup-0.3.5.exe", {"/S", "/UPDATE", "/R"}),
            "\"C:\\a b\\KesaSetup-0.3.5.exe\" /S /UPDATE /R");
}

// With no file at the path, start_installer must fail and mark the error as changed. Its reason
// must start with "couldn't open " and hold no newline.
TEST(InstallerStart, AMissingInstallerIsAFailureWithItsReason) {
  test::TempDir dir;
  auto started = update::start_installer(dir.path() / "KesaSetup-9.9.9.exe", std::string(64, '0'), {"/S", "/UPDATE"});
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().changed);
  EXPECT_TRUE(started.error().reason.starts_with("couldn't open ")) << started.error().reason;
  EXPECT_EQ(started.error().reason.find('\n'), std::string::npos);
}

// A LOCALAPPDATA with letters beyond ASCII and spaces must come back unchanged from process_env.
// data_folder must be that folder with APP_ID appended. The log then writes kesa.log there as
// seconds with three decimals, a space, the message and a newline.
TEST(DataFolder, LocalAppDataWithLettersBeyondAsciiAndSpaces) {
  test::TempDir dir;
  const auto local = dir.path() / path_from_utf8("Zoë Ünal 東京") / "AppData Local";
  test::ScopedEnv env("LOCALAPPDATA", utf8_of(local));
  EXPECT_EQ(process_env()("LOCALAPPDATA"), utf8_of(local));
  ASSERT_EQ(data_folder(), local / std::string(config::APP_ID));

  main::log("start 0.3.4 on windows");
  const auto text = test::read_file(local / std::string(config::APP_ID) / "kesa.log");
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d+\.\d{3} start 0\.3\.4 on windows\n)"))) << text;
}

// A relative LOCALAPPDATA: no log, and the data folder is the system's own, never one under
// the working folder.
TEST(DataFolder, ARelativeLocalAppDataIsNotUsed) {
  test::TempDir dir;
  const auto cwd = std::filesystem::current_path();
  // Moving into the temporary folder means any use of the relative "AppData" would create it
  // inside dir, which the last check looks for.
  std::filesystem::current_path(dir.path());
  test::ScopedEnv env("LOCALAPPDATA", "AppData");
  const auto folder = data_folder();
  main::log("start 0.3.4 on windows");
  // The working folder is restored before any assertion, so a failing check cannot leave the
  // process in the temporary folder.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(folder, path_from_utf8(known_data_folder(config::APP_ID).value()));
  ASSERT_TRUE(folder && folder->is_absolute());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "AppData"));
}

// A rundll32.exe planted in the working folder never opens the address: Windows' own does.
TEST(DefaultBrowser, APlantedRundll32NeverRuns) {
  test::TempDir dir;
  std::filesystem::copy_file(test::host_path(KESA_STAND_IN_PROGRAM), dir.path() / "rundll32.exe");
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix == nullptr) GTEST_SKIP() << "the browser recorder is Wine's";
  const auto opened = std::filesystem::path(test::host_path(prefix)) / "opened-urls";
  // A random part makes the address unique, so a record left by an earlier run cannot satisfy the
  // check.
  const std::string url = "https://kesa.gg/download?planted=" + to_hex(random_32().value());
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  main::open_in_default_browser(url);
  std::filesystem::current_path(cwd);
  const auto planted_ran = [&] { return std::filesystem::exists(dir.path() / "ran"); };
  const auto browser_got = [&] { return test::read_file(opened).find(url) != std::string::npos; };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 50 ms until the planted program has left its "ran" file, the recorder holds the
  // address, or 30 seconds pass. Both checks then say which of these happened.
  while (!planted_ran() && !browser_got() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(planted_ran());
  EXPECT_TRUE(browser_got());
}

}  // namespace
}  // namespace kesa
