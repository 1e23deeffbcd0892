// The file handle the core passes between modules (a download's target): a descriptor on both
// systems (the C runtime's on Windows), as the data folder's opens give it.
#pragma once

#include <filesystem>
#include <span>

#include "base/result.h"

namespace kesa {

using NativeFile = int;

// Creates the file, or empties it, for writing; the handle is not inherited by children.
Result<NativeFile> create_file(const std::filesystem::path& path);
// Writes every byte or fails with the system's reason.
Result<void> write_all(NativeFile file, std::span<const char> bytes);
void close_file(NativeFile file);

// Removes the file, or the folder with everything in it. A link (symbolic link, junction) goes
// as a link: what it points to is never entered. True when nothing is left at the path.
bool remove_tree(const std::filesystem::path& path);

}  // namespace kesa
