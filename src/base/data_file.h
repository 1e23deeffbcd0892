// Files the app writes in its own data folder. Someone who can write that folder could plant a
// link at one of its names; these opens never follow one, and what they create is the user's alone.
// Every call is async-signal-safe (the crash hook uses them) and reports failure as -1 / false.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kesa {

enum class DataOpen {
  Append,  // the log: created when missing, appended to, never truncated
  Fresh,   // a temporary or a download: must not exist yet
};

// A descriptor, or -1 with errno set. A link at the path fails the open.
int open_data_file(const char* path, DataOpen how) noexcept;

// Creates the folder and any missing parents, each 0700; folders that exist keep their mode.
bool make_data_folder(const char* path) noexcept;

// The whole buffer, retried on interruption.
bool write_data_file(int fd, const char* data, std::size_t size) noexcept;

// A state file written whole: a fresh temporary beside it, renamed over the path (a link there
// is replaced, not followed). False with errno set when any step fails; the old file then stays.
bool replace_data_file(const char* path, const char* data, std::size_t size) noexcept;

// A small state file read whole, only when it is a plain file of this user's that no one else
// may write (not async-signal-safe); none when it is missing, larger than `max` or not the user's.
std::optional<std::string> read_own_data_file(const char* path, std::size_t max);

}  // namespace kesa
