/*
 * Test support that runs the shell harness program and a local HTTPS site as child processes, and
 * takes screenshots of the display. Child starts a process with its stdin and stdout on pipes. A
 * reader thread turns each stdout line into a JSON value and wakes waiters on a condition
 * variable, and those waiters scan every line received so far. Harness writes a config file into a
 * per-test folder, starts the harness binary through Child, and pairs each command with its result
 * by a numeric id. Site starts a Python server and reads its port from the first line it prints
 * that has a "port" field. Screen reads the root window back as raw RGB through ImageMagick.
 */
#include "support.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

#include "main/config.h"

extern char** environ;

namespace kesa::shell_test {

const std::filesystem::path& runtime_folder() {
  // Short, under /tmp: a Unix socket's path has room for about a hundred bytes.
  static const std::filesystem::path folder = [] {
    // The folder is made only once, on the first call, so the exit hook that removes it is also
    // registered only once.
    char name[] = "/tmp/kesa-shell-test-XXXXXX";
    if (::mkdtemp(name) == nullptr) return std::filesystem::path("/nonexistent");
    std::atexit([] { std::filesystem::remove_all(runtime_folder()); });
    return std::filesystem::path(name);
  }();
  return folder;
}

std::filesystem::path fresh_folder(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Parameterised test names contain '/', which would add extra folder levels. For example,
  // "Foo/Bar" with "x/0" becomes "Foo_Bar.x_0".
  std::string test = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "test";
  for (auto& c : test) {
    if (c == '/') c = '_';
  }
  auto dir = std::filesystem::path(KESA_ARTIFACTS_DIR) / test / name;
  // Whatever an earlier run of the same test left here is deleted first.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// ---- Child ----

Child::Child(Options options) {
  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps the child from inheriting the parent's pipe ends. If it held the write end
  // of its own stdin, it would never see end of input. The dup2 actions below clear that flag on
  // the duplicated descriptors.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  const std::string log = options.log.empty() ? "/dev/null" : options.log.string();
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  // The inherited environment goes into a map so that options.env can override it. An empty value
  // removes the variable instead of setting it.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) {
    if (v.empty()) {
      env.erase(k);
    } else {
      env[k] = v;
    }
  }
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : options.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  // argv[0] must be a full path, because posix_spawn does not search PATH. If the spawn fails, the
  // parent still closes the child's pipe ends below, so the reader sees end of file right away.
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  in_ = in_pipe[1];
  // The thread captures this, so the destructor must join it before any member is destroyed.
  reader_ = std::thread([this, fd = out_pipe[0]] { read_loop(fd); });
}

Child::~Child() {
  if (::testing::Test::HasFailure()) {
    std::lock_guard lock(mu_);
    std::fprintf(stderr, "---- what the child printed ----\n");
    for (const auto& l : lines_) std::fprintf(stderr, "%s\n", l.dump().c_str());
  }
  close_input();
  // After a 10 s timeout, wait_exit kills and reaps the child and records 137. The second call
  // then returns at once.
  if (!wait_exit(10s)) wait_exit(1s);
  // Joining only after the child has ended means its stdout is closed and read_loop can finish.
  if (reader_.joinable()) reader_.join();
}

void Child::read_loop(int fd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // End of file or a read error ends the loop. Any trailing text without a newline is never
    // stored.
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      auto line = json::parse(pending.substr(0, nl), nullptr, false);
      // A line that is not valid JSON is kept as a JSON string holding the raw text.
      if (line.is_discarded()) line = json(pending.substr(0, nl));
      pending.erase(0, nl + 1);
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(line));
      cv_.notify_all();
    }
  }
  ::close(fd);
}

void Child::terminate() {
  // A child that has already been reaped is not signalled, since its pid may have been reused.
  if (pid_ > 0 && !exit_code_) ::kill(pid_, SIGTERM);
}

void Child::send(const json& line) {
  const std::string text = line.dump() + "\n";
  // The write result is discarded on purpose; the "!" silences the unused-result warning.
  if (in_ >= 0) (void)!::write(in_, text.data(), text.size());
}

void Child::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

// The predicate runs again over all lines on every wakeup, so a line that came before the call
// matches at once. The earliest match is returned, or nullopt when the bound runs out.
std::optional<json> Child::wait(const std::function<bool(const json&)>& pred, std::chrono::milliseconds bound) {
  std::unique_lock lock(mu_);
  std::optional<json> found;
  cv_.wait_for(lock, bound, [&] {
    for (const auto& l : lines_) {
      if (pred(l)) {
        found = l;
        return true;
      }
    }
    return false;
  });
  return found;
}

// n counts from 1, and n == 0 never matches. For example, with lines A, B, A and a predicate for
// A, n = 2 returns the third line.
std::optional<json> Child::wait_nth(const std::function<bool(const json&)>& pred, std::size_t n,
                                    std::chrono::milliseconds bound) {
  std::unique_lock lock(mu_);
  std::optional<json> found;
  cv_.wait_for(lock, bound, [&] {
    std::size_t seen = 0;
    for (const auto& l : lines_) {
      if (pred(l) && ++seen == n) {
        found = l;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<json> Child::lines() {
  std::lock_guard lock(mu_);
  return lines_;
}

std::size_t Child::count(const std::function<bool(const json&)>& pred) {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& l : lines_) n += pred(l) ? 1 : 0;
  return n;
}

// A normal exit gives its status, and death by a signal gives 128 plus the signal number, so
// SIGTERM gives 143. On timeout the child is killed and 137 is recorded, but nullopt is returned.
// Later calls return the recorded 137.
std::optional<int> Child::wait_exit(std::chrono::milliseconds bound) {
  if (exit_code_) return exit_code_;
  if (pid_ <= 0) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      exit_code_ = 128 + SIGKILL;
      return std::nullopt;
    }
    // The child's end is not an event this process can wait on with a bound otherwise.
    std::unique_lock lock(mu_);
    // The reader's notifications can also end this sleep early; either way waitpid is polled
    // again.
    cv_.wait_for(lock, 20ms);
  }
}

// ---- Harness ----

Harness::Harness(json config, std::vector<std::string> args, std::filesystem::path cwd,
                 std::map<std::string, std::string> env) {
  // The pid, counter and clock keep the folders of several harnesses in one test apart.
  const auto dir = fresh_folder("harness-" + std::to_string(::getpid()) + "-" + std::to_string(next_id_++) + "-" +
                                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  if (!config.contains("pages")) config["pages"] = std::string(KESA_SHELL_TEST_DIR) + "/pages";
  if (!config.contains("data_folder")) config["data_folder"] = (dir / "data").string();
  const auto config_file = dir / "config.json";
  {
    std::FILE* f = std::fopen(config_file.c_str(), "w");
    const std::string text = config.dump();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  env["KESA_HARNESS_CONFIG"] = config_file.string();
  // Copies started by one test meet in one runtime folder, as a desktop session's do.
  env.emplace("XDG_RUNTIME_DIR", runtime_folder().string());
  // WebKit keeps its caches under the home folders; each harness gets its own.
  env.emplace("XDG_CACHE_HOME", (dir / "cache").string());
  env.emplace("XDG_DATA_HOME", (dir / "share").string());
  std::vector<std::string> argv{KESA_HARNESS_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  child_ = std::make_unique<Child>(
      Child::Options{.argv = argv, .env = env, .cwd = cwd, .log = dir / "stderr.log"});
}

// Every key in fields must be present with an equal value, and extra keys in the line are allowed.
// For example, event "result" with {"id":3} matches {"event":"result","id":3,"ok":true}. Empty
// fields match any line with that event.
bool Harness::matches(const json& line, const std::string& event, const json& fields) {
  if (!line.is_object() || line.value("event", "") != event) return false;
  for (const auto& [k, v] : fields.items()) {
    if (!line.contains(k) || line.at(k) != v) return false;
  }
  return true;
}

json Harness::call(json command, std::chrono::milliseconds bound) {
  const int id = next_id_++;
  command["id"] = id;
  child_->send(command);
  auto result = child_->wait([&](const json& l) { return matches(l, "result", {{"id", id}}); }, bound);
  // On timeout the caller gets a made-up failure object instead of an empty value.
  return result.value_or(json{{"ok", false}, {"error", "no answer in time"}});
}

std::optional<json> Harness::wait_event(const std::string& event, const json& fields, std::chrono::milliseconds bound) {
  return child_->wait([&](const json& l) { return matches(l, event, fields); }, bound);
}

std::size_t Harness::count_event(const std::string& event, const json& fields) {
  return child_->count([&](const json& l) { return matches(l, event, fields); });
}

// ---- Site ----

Site::~Site() { child_->terminate(); }

Site::Site() {
  const auto dir = fresh_folder("site");
  child_ = std::make_unique<Child>(Child::Options{
      .argv = {"/usr/bin/python3", std::string(KESA_SHELL_TEST_DIR) + "/site_server.py", "--cert",
               KESA_DEMO_CERT_FILE, "--key", KESA_DEMO_KEY_FILE, "--pages", std::string(KESA_SHELL_TEST_DIR) + "/site"},
      .log = dir / "stderr.log"});
  // The server announces its port on a JSON line, and this waits at most 15 s for it.
  auto ready = child_->wait([](const json& l) { return l.is_object() && l.contains("port"); }, 15s);
  if (ready) port_ = ready->at("port").get<int>();
}

std::string Site::origin() const {
  return "https://" + std::string(config::SITE_HOST) + ":" + std::to_string(port_);
}

bool Site::requested(const std::string& path) {
  // The server logs each request as a line whose "request" field is the path.
  return child_->count([&](const json& l) { return l.is_object() && l.value("request", "") == path; }) > 0;
}

// Binding to port 0 lets the kernel choose a free port. The socket never listens, so connections
// to that port are refused while the number stays taken.
ClosedPort::ClosedPort() : fd_(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;  // both families: kesa.localhost is 127.0.0.1 and ::1
  socklen_t length = sizeof addr;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    port_ = ntohs(addr.sin6_port);
  }
}

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) ::close(fd_);
}

// ---- Screen ----

std::string run(const std::string& command) {
  std::string out;
  std::FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::array<int, 3> Screen::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return {-1, -1, -1};
  // Pixels are stored row by row at 3 bytes each. For example, x = 2, y = 1 with width 4 gives
  // index (1*4+2)*3 = 18.
  const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

Screen screenshot(const std::string& name) { return screenshot_to(fresh_folder("screenshot") / (name + ".png")); }

Screen screenshot_to(const std::filesystem::path& file) {
  run("import -window root " + file.string());
  Screen screen;
  std::sscanf(run("identify -format '%w %h' " + file.string()).c_str(), "%d %d", &screen.width, &screen.height);
  const std::string raw = run("convert " + file.string() + " -depth 8 rgb:-");
  screen.rgb.assign(raw.begin(), raw.end());
  // If the byte count does not match width × height × 3, the size is set to 0 × 0, so at() returns
  // -1 for every pixel.
  if (screen.rgb.size() != static_cast<std::size_t>(screen.width) * static_cast<std::size_t>(screen.height) * 3) {
    screen.width = screen.height = 0;
  }
  return screen;
}

bool near(std::array<int, 3> pixel, std::array<int, 3> colour, int tolerance) {
  for (int i = 0; i < 3; ++i) {
    // The tolerance is inclusive and applies to each channel on its own.
    if (std::abs(pixel[i] - colour[i]) > tolerance) return false;
  }
  return true;
}

}  // namespace kesa::shell_test
