#include "base/command_line.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/win32.h"
#include "update/state.h"

namespace kesa::update {

Result<void> start_installer(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // The data folder is LOCALAPPDATA joined with '/': the installer gets the path in Windows'
  // own form, as its command line and anything it shows of it expect.
  const std::string file = utf8_of(std::filesystem::path(program).make_preferred());
  auto started = start_detached(file, command_line(file, args), DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
  if (!started) return fail("couldn't start the installer: " + started.error());
  return ok();
}

}  // namespace kesa::update
