#include "base/win32.h"

#include <vector>

#include "base/command_line.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/sha256.h"
#include "update/state.h"

namespace kesa::update {

std::expected<void, StartFailure> start_installer(const std::filesystem::path& program, const std::string& sha256,
                                                  const std::vector<std::string>& args) {
  // The data folder is LOCALAPPDATA joined with '/': the installer gets the path in Windows'
  // own form, as its command line and anything it shows of it expect.
  const std::filesystem::path file = std::filesystem::path(program).make_preferred();
  const std::string name = utf8_of(file);
  auto changed = [&](std::string why) { return std::unexpected(StartFailure{true, win32::error_text(why)}); };
  // Held from the hash until the process has started: no one else may write, replace or delete
  // the file meanwhile. A link at the name is opened as itself and refused, since the handle
  // would not hold the name otherwise.
  const win32::Handle held(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!held) return changed("couldn't open " + name);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(held.get(), &info)) return changed("couldn't read " + name);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return std::unexpected(StartFailure{true, name + " is a link"});
  }
  Sha256 digest;
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(held.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      return changed("couldn't read " + name);
    }
    if (n == 0) break;
    digest.update(std::span(buffer.data(), n));
  }
  if (to_hex(digest.finish()) != sha256) return std::unexpected(StartFailure{true, name + " has changed"});
  auto started = start_detached(name, command_line(name, args), DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
  if (!started) return std::unexpected(StartFailure{false, "couldn't start the installer: " + started.error()});
  return {};
}

}  // namespace kesa::update
