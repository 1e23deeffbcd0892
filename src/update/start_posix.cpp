// Starting the installer: a session of its own, so it outlives Kesa and no terminal's hang-up
// reaches it, and none of Kesa's descriptors beyond the standard three.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "update/state.h"

extern char** environ;

namespace kesa::update {

// The installer is a shell archive: run through /bin/sh it needs no execute bit, so a data
// folder mounted noexec still works. KESA_PID tells it which process to wait for with /UPDATE.
Result<void> start_installer(const std::filesystem::path& program, const std::vector<std::string>& args) {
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

}  // namespace kesa::update
