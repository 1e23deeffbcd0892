// Self-updates: the hourly check of the site's release list, the verified download staged in
// the updates folder, and installing it now, at exit or at the next start.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "main/context.h"
#include "update/state.h"

namespace kesa::update {

inline constexpr std::uint64_t MAX_SIZE = 26'214'400;  // 25 MiB
inline constexpr std::size_t NOTES_LENGTH = 200;        // code points
inline constexpr std::chrono::seconds FIRST_CHECK{10};
inline constexpr std::chrono::seconds RETRY{300};
inline constexpr std::chrono::seconds HOURLY{3600};
inline constexpr std::chrono::milliseconds EXIT_DELAY{600};

using Version = std::array<std::uint32_t, 3>;

// Three dot-separated parts of 1 to 6 ASCII digits each; nothing else.
std::optional<Version> parse_version(std::string_view text);
// Whether the text is a version greater than the running one.
bool is_newer(std::string_view text);

// The release a list document offers, or none when any rule fails.
std::optional<Release> read_release(const nlohmann::json& doc);

// The record kept beside a staged installer.
struct Staged {
  std::string version;
  std::string sha256;
  std::uint64_t size = 0;
  bool tried = false;
  friend bool operator==(const Staged&, const Staged&) = default;
};
// Compact, keys in order, no line break at the end.
std::string staged_text(const Staged& staged);
// None for invalid JSON, a key given twice at the top, a missing key or a wrong type.
std::optional<Staged> read_staged(std::string_view text);
Result<void> write_staged(const std::filesystem::path& folder, const Staged& staged);

// "updates" in the data folder; none when there is no data folder.
std::optional<std::filesystem::path> updates_dir();
// The staged installer's name for the version.
std::string installer_name(std::string_view version);

// 64 lower-case hex digits, or none when the file cannot be read.
std::optional<std::string> sha256_file(const std::filesystem::path& path);

// One check; the time until the next.
std::chrono::seconds check_once(main::Context& ctx);
// The update thread's body: 10 s, then checks for ever (tests: until `stopped`).
void check_loop(main::Context& ctx);

// Verifies the staged installer and starts it; true when its process started. At most one
// attempt per run.
bool install(main::Context& ctx, bool restart);
// The actions of the update card and the pill.
void update_now(main::Context& ctx);
void later(main::Context& ctx);
void get(main::Context& ctx);

// First thing at start: installs an update staged by an earlier run, ending the process.
void check_at_start(main::Context& ctx);
// The toast on the first start of a new version; records the running version.
void post_update_notice(main::Context& ctx);

}  // namespace kesa::update
