// What the shell tests share: child processes that speak JSON lines (the harness, the test
// site), fresh folders, and screenshots of the virtual display.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace kesa::shell_test {

using nlohmann::json;
using namespace std::chrono_literals;

// The runtime folder (XDG_RUNTIME_DIR) every harness of this test process gets unless told
// otherwise: private to this user, removed when the process ends.
const std::filesystem::path& runtime_folder();

// A fresh, empty folder under the artifacts folder, kept after the run for a look.
std::filesystem::path fresh_folder(const std::string& name);

// A child process whose stdout is read as JSON lines (other lines are kept as text).
class Child {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;  // added to, or with an empty value removed from, ours
    std::filesystem::path cwd;
    std::filesystem::path log;  // stderr goes here
  };
  explicit Child(Options options);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void send(const json& line);
  void close_input();
  // The first line that satisfies pred, waiting at most `bound` for it.
  std::optional<json> wait(const std::function<bool(const json&)>& pred, std::chrono::milliseconds bound = 15s);
  // The n-th line (1-based) that satisfies pred, waiting at most `bound` for it.
  std::optional<json> wait_nth(const std::function<bool(const json&)>& pred, std::size_t n,
                               std::chrono::milliseconds bound = 15s);
  std::vector<json> lines();
  std::size_t count(const std::function<bool(const json&)>& pred);
  // The exit code, or none when it did not end within the bound (it is then killed).
  std::optional<int> wait_exit(std::chrono::milliseconds bound = 15s);
  void terminate();
  pid_t pid() const { return pid_; }

 private:
  void read_loop(int fd);
  pid_t pid_ = -1;
  int in_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json> lines_;
  std::optional<int> exit_code_;
};

// The harness with a configuration; call() sends a command and waits for its result.
class Harness {
 public:
  Harness(json config, std::vector<std::string> args = {}, std::filesystem::path cwd = {},
          std::map<std::string, std::string> env = {});
  json call(json command, std::chrono::milliseconds bound = 15s);
  Child& child() { return *child_; }
  std::optional<json> wait_event(const std::string& event, const json& fields = json::object(),
                                 std::chrono::milliseconds bound = 15s);
  std::size_t count_event(const std::string& event, const json& fields = json::object());
  static bool matches(const json& line, const std::string& event, const json& fields);

 private:
  std::unique_ptr<Child> child_;
  int next_id_ = 1;
};

// The test site: https on the site host, an ephemeral port, the demo certificate.
class Site {
 public:
  Site();
  ~Site();
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;
  std::string origin() const;  // https://<site host>:<port>
  int port() const { return port_; }
  bool requested(const std::string& path);
  Child& child() { return *child_; }

 private:
  std::unique_ptr<Child> child_;
  int port_ = 0;
};

// A TCP port on which nothing listens for as long as this lives: the port stays bound, without
// listening, so connections to it are refused and no server started meanwhile can take it.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct Screen {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  std::array<int, 3> at(int x, int y) const;
};
// The whole virtual display; also saved as a PNG under the artifacts folder.
Screen screenshot(const std::string& name);
// The whole virtual display, saved as this PNG file.
Screen screenshot_to(const std::filesystem::path& file);
bool near(std::array<int, 3> pixel, std::array<int, 3> colour, int tolerance = 12);

// Runs a command and returns its stdout without the final line break.
std::string run(const std::string& command);

}  // namespace kesa::shell_test
