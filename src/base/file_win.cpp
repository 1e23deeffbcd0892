#include "base/file.h"
#include "base/win32.h"

namespace kesa {

Result<NativeFile> create_file(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(win32::error_text("create"));
  return h;
}

Result<void> write_all(NativeFile file, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD n = 0;
    if (!WriteFile(file, bytes.data(), chunk, &n, nullptr)) return fail(win32::error_text("write"));
    bytes = bytes.subspan(n);
  }
  return ok();
}

void close_file(NativeFile file) { CloseHandle(file); }

}  // namespace kesa
