// Starting the installer: a session of its own, so it outlives Kesa and no terminal's hang-up
// reaches it, and none of Kesa's descriptors beyond the standard three.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/sha256.h"
#include "update/state.h"

extern char** environ;

namespace kesa::update {
namespace {

// A descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// The staged file copied into `copy`, then hashed through the copy's own descriptor.
std::expected<void, StartFailure> copy_and_check(const std::filesystem::path& program,
                                                 const std::filesystem::path& copy, const std::string& sha256) {
  auto changed = [](std::string why) { return std::unexpected(StartFailure{true, std::move(why)}); };
  const Fd in{::open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (in.fd < 0) return changed(system_error("couldn't open " + program.string()));
  const Fd out{::open(copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (out.fd < 0) return std::unexpected(StartFailure{false, system_error("couldn't copy the installer")});
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return changed(system_error("couldn't read " + program.string()));
    if (n == 0) break;
    if (!write_all(out.fd, std::span(buffer.data(), static_cast<std::size_t>(n)))) {
      return std::unexpected(StartFailure{false, system_error("couldn't copy the installer")});
    }
  }
  Sha256 digest;
  if (::lseek(out.fd, 0, SEEK_SET) != 0) return changed(system_error("couldn't read the copy"));
  for (;;) {
    const ssize_t n = ::read(out.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return changed(system_error("couldn't read the copy"));
    if (n == 0) break;
    digest.update(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(n)));
  }
  if (to_hex(digest.finish()) != sha256) return changed(program.string() + " has changed");
  return {};
}

// The installer is a shell archive: run through /bin/sh it needs no execute bit, so a data
// folder mounted noexec still works. KESA_PID tells it which process to wait for with /UPDATE.
Result<void> spawn(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text{"/bin/sh", program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("KESA_PID=")) env_text.emplace_back(*e);
  }
  env_text.push_back("KESA_PID=" + std::to_string(::getpid()));
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::string("couldn't start the installer: ") + std::strerror(rc));
  // Never waited for: the child is reaped when Kesa ends, or by init after that.
  return ok();
}

}  // namespace

// What runs is a copy in a fresh folder only this user can enter, made beside the staged file:
// a program that swaps the staged file after the check has nothing to swap. The updates
// folder goes, copy and all, at the next start.
std::expected<void, StartFailure> start_installer(const std::filesystem::path& program, const std::string& sha256,
                                                  const std::vector<std::string>& args) {
  std::string folder = (program.parent_path() / "start-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    return std::unexpected(StartFailure{false, system_error("couldn't make a folder for the installer")});
  }
  const auto copy = std::filesystem::path(folder) / program.filename();
  auto checked = copy_and_check(program, copy, sha256);
  auto started = checked ? spawn(copy, args) : Result<void>{};
  if (!checked || !started) (void)remove_tree(folder);
  if (!checked) return std::unexpected(checked.error());
  if (!started) return std::unexpected(StartFailure{false, started.error()});
  return {};
}

}  // namespace kesa::update
