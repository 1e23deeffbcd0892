// The real installer start on Linux: a session of its own, no descriptor of ours beyond the
// standard three, the process to wait for in its environment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "test_support.h"
#include "update/update.h"

namespace kesa::update {
namespace {

// The script sends its output into a fifo, so the test reads what the started process saw although
// it runs on its own.
TEST(InstallerStart, NewSessionNoLeakedDescriptors) {
  test::TempDir dir;
  const auto fifo = dir.path() / "report";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened non-blocking before the start so open does not wait for a writer; close-on-exec keeps
  // this end out of the child.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  test::write_file(dir.path() / "leak-marker", "");
  const int leak = ::open((dir.path() / "leak-marker").c_str(), O_RDONLY);  // no close-on-exec
  ASSERT_GE(leak, 0);
  const auto script = dir.path() / installer_name("0.3.5");
  test::write_file(script,
                   "exec > '" + fifo.string() + "'\n"
                   "echo \"args $*\"\n"
                   "echo \"pid $$ sid $(ps -o sid= -p $$ | tr -d ' ')\"\n"
                   "echo \"fds $(ls -l /proc/$$/fd | tr '\\n' ' ')\"\n"
                   "echo \"stdin $(readlink /proc/$$/fd/0)\"\n"
                   "echo \"parent $KESA_PID\"\n");
  ::chmod(script.c_str(), 0600);  // not executable: run through the shell
  // start is given the script's own SHA-256 in hex, so its digest check passes, and the three
  // arguments are echoed back.
  ASSERT_TRUE(real_ports().start(script, to_hex(sha256(test::read_file(script))), {"/S", "/UPDATE", "/R"}));
  ::close(leak);
  std::string out;
  for (;;) {
    pollfd p{reader, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) break;
    char buf[512];
    const ssize_t n = ::read(reader, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 && out.find("parent") != std::string::npos) {
      break;
    }
  }
  ::close(reader);
  std::istringstream lines(out);
  std::map<std::string, std::string> report;
  // Each line splits at its first space into key and value, e.g. "args /S /UPDATE /R".
  for (std::string line; std::getline(lines, line);) report[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
  EXPECT_EQ(report["args"], "/S /UPDATE /R");
  const auto pid = report["pid"].substr(0, report["pid"].find(' '));
  // The shell's pid equals its session id, so it leads a session of its own.
  EXPECT_EQ(report["pid"], pid + " sid " + pid);
  ASSERT_NE(report["fds"].find(" 0 -> /dev/null"), std::string::npos) << report["fds"];
  EXPECT_EQ(report["fds"].find("leak-marker"), std::string::npos) << report["fds"];
  EXPECT_EQ(report["stdin"], "/dev/null");
  // KESA_PID must carry this test process's pid.
  EXPECT_EQ(report["parent"], std::to_string(::getpid()));
}

}  // namespace
}  // namespace kesa::update
