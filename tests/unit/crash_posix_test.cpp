#include "main/crash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <regex>
#include <stdexcept>
#include <thread>

#include "base/panic.h"
#include "base/thread.h"
#include "main/config.h"
#include "test_support.h"

namespace kesa::main {
namespace {

struct Crash {
  const char* name;
  std::function<void()> body;
  const char* message;  // a regex for the part after "CRASH at {file}:{line}: "
};

struct Outcome {
  std::string log;
  std::string stderr_text;
  int status = 0;
};

// Runs the crash in a child process with its own data folder and reads what it left behind.
Outcome run_crash(const std::function<void()>& body) {
  test::TempDir dir;
  const auto err_path = dir.path() / "stderr";
  pid_t pid = fork();
  if (pid == 0) {
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDERR_FILENO);
    install_crash_hook();
    body();
    // Still alive: let the parent see it.
    std::_Exit(77);
  }
  Outcome out;
  ::waitpid(pid, &out.status, 0);
  out.log = test::read_file(dir.path() / std::string(config::APP_ID) / "kesa.log");
  out.stderr_text = test::read_file(err_path);
  return out;
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

TEST(CrashHook, EachCrashLeavesOneLineAndEndsTheProcess) {
  if (sanitized()) GTEST_SKIP() << "the sanitizers own the fatal signals";
  const Crash crashes[] = {
      {"failed check on a worker thread",
       [] {
         std::thread([] { check(false, "site url is broken"); }).join();
       },
       "site url is broken"},
      {"exception escaping a spawned thread",
       [] {
         spawn([] { throw std::runtime_error("boom in a thread"); });
         for (;;) pause();
       },
       "boom in a thread"},
      // gtest catches exceptions on its own thread, so the uncaught one escapes a plain thread.
      {"uncaught exception", [] { std::thread([] { throw std::logic_error("uncaught here"); }).join(); },
       "uncaught here"},
      {"std::terminate", [] { std::terminate(); }, "terminate called"},
      {"segmentation fault",
       [] {
         // A volatile pointer: the compiler may not see that it is null and drop the write.
         int* volatile null = nullptr;
         *null = 1;
       },
       "fatal signal SIGSEGV.*"},
      {"abort", [] { std::abort(); }, "fatal signal SIGABRT.*"},
  };
  const std::regex line(R"(\d+\.\d{3} CRASH at [^\n]+:\d+: ([^\n]*)\n)");
  for (const auto& c : crashes) {
    SCOPED_TRACE(c.name);
    const auto out = run_crash(c.body);
    EXPECT_TRUE(WIFSIGNALED(out.status)) << "exit status " << out.status;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out.log, m, line)) << out.log;
    EXPECT_TRUE(std::regex_match(m[1].str(), std::regex(c.message))) << m[1];
    EXPECT_EQ(out.stderr_text, "");
  }
}

TEST(CrashHook, TheLineNamesTheSourceLocationOfTheFailedCheck) {
  if (sanitized()) GTEST_SKIP() << "the sanitizers own the fatal signals";
  const int expected_line = __LINE__ + 1;
  const auto out = run_crash([] { check(false, "here"); });
  EXPECT_NE(out.log.find("CRASH at " + std::string(__FILE__) + ":" + std::to_string(expected_line) + ": here\n"),
            std::string::npos)
      << out.log;
}

}  // namespace
}  // namespace kesa::main
