// The native file handle the core passes between modules (a download's target), one type on
// each system: a descriptor on Linux, a HANDLE (as a pointer) on Windows.
#pragma once

#include <filesystem>
#include <span>

#include "base/result.h"

namespace kesa {

#ifdef _WIN32
using NativeFile = void*;
#else
using NativeFile = int;
#endif

// Creates the file, or empties it, for writing; the handle is not inherited by children.
Result<NativeFile> create_file(const std::filesystem::path& path);
// Writes every byte or fails with the system's reason.
Result<void> write_all(NativeFile file, std::span<const char> bytes);
void close_file(NativeFile file);

}  // namespace kesa
