// The crash hook on Windows: each crash runs in a child process (GoogleTest starts this test
// program again for it), which leaves one CRASH line in its log and ends without a dialog.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <stdexcept>
#include <thread>

#include "base/panic.h"
#include "base/thread.h"
#include "main/config.h"
#include "main/crash.h"
#include "test_support.h"

namespace kesa::main {
namespace {

struct Crash {
  const char* name;
  void (*body)();
  const char* message;  // a regex for the part after "CRASH at {file}:{line}: "
};

void PrintTo(const Crash& c, std::ostream* os) { *os << c.name; }

const Crash CRASHES[] = {
    {"failed_check_on_a_worker_thread", [] { std::thread([] { check(false, "site url is broken"); }).join(); },
     "site url is broken"},
    {"exception_escaping_a_spawned_thread",
     [] {
       spawn([] { throw std::runtime_error("boom in a thread"); });
       for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
     },
     "boom in a thread"},
    {"uncaught_exception", [] { std::thread([] { throw std::logic_error("uncaught here"); }).join(); },
     "uncaught here"},
    {"std_terminate", [] { std::terminate(); }, "terminate called"},
    {"access_violation",
     [] {
       int* volatile null = nullptr;
       *null = 1;
     },
     R"(unhandled exception 0xC0000005 \(access violation\))"},
    {"abort", [] { std::abort(); }, "abort called"},
};

// One crash per test: GoogleTest runs the test again in the child, up to its one death.
class CrashHook : public ::testing::TestWithParam<Crash> {};

TEST_P(CrashHook, LeavesOneLineAndEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Crash& c = GetParam();
  // Parent and child agree on the folder by the crash's name.
  const auto folder = std::filesystem::temp_directory_path() / (std::string("kesa-crash-") + c.name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string home = utf8_of(folder);
  int status = 0;
  // The child's standard error must stay empty: no abort message, no report.
  EXPECT_EXIT(
      {
        test::ScopedEnv data(test::DATA_HOME, home);
        install_crash_hook();
        c.body();
        std::_Exit(77);
      },
      [&](int code) {
        status = code;
        return true;
      },
      "^$");
  EXPECT_TRUE(status != 0 && status != 77) << "exit status " << status;
  const auto log = test::read_file(folder / std::string(config::APP_ID) / "kesa.log");
  std::filesystem::remove_all(folder);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(log, m, std::regex(R"(\d+\.\d{3} CRASH at [^\n]+:\d+: ([^\n]*)\n)"))) << log;
  EXPECT_TRUE(std::regex_match(m[1].str(), std::regex(c.message))) << m[1];
}

INSTANTIATE_TEST_SUITE_P(Crashes, CrashHook, ::testing::ValuesIn(CRASHES),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kesa::main
