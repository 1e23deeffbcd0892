/*
 * Checks the shell's state files and the SQLite cookie database before use, and moves one that
 * cannot be used aside by renaming it, never deleting it. check_cookie_store looks at the file's
 * type, then damage() opens the database and runs SQLite's quick check, and verdict_of sorts the
 * outcome into sound, damaged, busy or unreadable. Only a damaged store or one that is not a
 * regular file goes through aside() and set_aside(), which also move its journal companions.
 * check_state_file looks only at type and size. A missing file, or one whose status cannot be
 * read, yields no log line at all.
 */
#include "shell/gtk/stores.h"

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <ctime>
#include <system_error>

namespace kesa::shell::gtk {
namespace {

// SQLite's companions of a database file.
constexpr std::array<const char*, 3> JOURNALS{"-journal", "-wal", "-shm"};

// UTC, as eight digits of date, a dash and six digits of time, which fits the 32-byte buffer.
std::string stamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
  return text;
}

// Moves the file, and the companions that exist, to "<name>.damaged-<time>[-n]<companion>".
// Answers the new name of the file, or the error.
std::string set_aside(const std::filesystem::path& file, bool with_journals, std::error_code& ec) {
  const std::string base = file.filename().string() + ".damaged-" + stamp();
  std::string name = base;
  // Tries the bare name, then "-2", "-3" and so on until no entry has that name; e.g. when
  // "x.damaged-T" exists the second try is "x.damaged-T-2". An error from exists ends the search
  // with ec set.
  for (int n = 2; std::filesystem::exists(file.parent_path() / name, ec) || ec; ++n) {
    if (ec) return {};
    name = base + "-" + std::to_string(n);
  }
  // The main file moves first: when its rename fails, the companions stay where they are.
  std::filesystem::rename(file, file.parent_path() / name, ec);
  if (ec) return {};
  if (with_journals) {
    // A companion's move is best effort and its errors are dropped, since the file itself is
    // already aside; each one takes the new name plus its own suffix.
    for (const char* journal : JOURNALS) {
      auto from = file;
      from += journal;
      std::error_code ignored;
      if (std::filesystem::exists(from, ignored)) {
        std::filesystem::rename(from, file.parent_path() / (name + journal), ignored);
      }
    }
  }
  return name;
}

// Always answers a log line, whether or not the file could be moved.
std::optional<std::string> aside(const std::filesystem::path& file, bool with_journals, const std::string& why) {
  std::error_code ec;
  const auto name = set_aside(file, with_journals, ec);
  if (ec) return file.filename().string() + " " + why + ", and it could not be set aside: " + ec.message();
  return file.filename().string() + " " + why + ": set aside as " + name;
}

// SQLite's own verdict on the file. Only what SQLite calls damage is: a file another process
// holds locked, or one it cannot read now, is left for the engine as it is.
struct Verdict {
  // Default-constructed as Sound with empty text, which is what verdict_of returns for SQLITE_OK.
  enum { Sound, Damaged, Busy, Unreadable } what = Sound;
  std::string text;
};

Verdict verdict_of(sqlite3* db, int rc, const char* error) {
  if (rc == SQLITE_OK) return {};
  // The message comes from exec's error string first, then from the open handle, and only then
  // from the generic text for the code.
  std::string text = error != nullptr ? error : db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // Masking to the low byte turns an extended code (switched on in damage) back into its primary
  // code, e.g. SQLITE_CORRUPT_VTAB into SQLITE_CORRUPT.
  switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return {Verdict::Damaged, std::move(text)};
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return {Verdict::Busy, std::move(text)};
    default:
      return {Verdict::Unreadable, std::move(text)};
  }
}

Verdict damage(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  // Read and write, never create: a hot journal is rolled back as the engine would.
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  Verdict verdict;
  if (rc == SQLITE_OK) {
    // Extended codes give fuller messages; verdict_of masks them back for the switch.
    sqlite3_extended_result_codes(db, 1);
    // Waits up to a second on another connection's lock before the check reports SQLITE_BUSY.
    sqlite3_busy_timeout(db, 1000);
    std::string first;
    char* error = nullptr;
    rc = sqlite3_exec(
        db, "PRAGMA quick_check",
        [](void* out, int columns, char** values, char**) {
          auto* text = static_cast<std::string*>(out);
          // Only the first row's first column is kept; a sound database answers a single "ok" row.
          if (text->empty() && columns > 0 && values[0] != nullptr) *text = values[0];
          return 0;
        },
        &first, &error);
    verdict = verdict_of(db, rc, error);
    // The check ran but did not answer "ok": that is damage, and an empty answer means it returned
    // no rows.
    if (rc == SQLITE_OK && first != "ok") verdict = {Verdict::Damaged, first.empty() ? "no answer to its check" : first};
    sqlite3_free(error);
  } else {
    verdict = verdict_of(db, rc, nullptr);
  }
  // Closing is needed even when opening failed, since SQLite can hand back a handle then; closing
  // a null handle does nothing.
  sqlite3_close(db);
  // One line in the log, whatever SQLite says.
  for (auto& c : verdict.text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return verdict;
}

}  // namespace

// The order matters: a missing file is left alone, a non-regular entry is set aside without asking
// SQLite, and only a regular file is opened.
std::optional<std::string> check_cookie_store(const std::filesystem::path& file) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  // A status error also yields no line, so the file is left for the engine as it is.
  if (ec || status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  if (status.type() != std::filesystem::file_type::regular) return aside(file, true, "is not a file");
  const auto verdict = damage(file);
  const std::string name = file.filename().string();
  switch (verdict.what) {
    case Verdict::Sound: return std::nullopt;
    case Verdict::Damaged: return aside(file, true, "is damaged (" + verdict.text + ")");
    case Verdict::Busy: return name + " is busy (" + verdict.text + "): left as it is";
    case Verdict::Unreadable: return name + " could not be checked (" + verdict.text + "): left as it is";
  }
  return std::nullopt;
}

std::optional<std::string> check_state_file(const std::filesystem::path& file, std::uintmax_t max_size) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  if (status.type() != std::filesystem::file_type::regular) return aside(file, false, "is not a file");
  const auto size = std::filesystem::file_size(file, ec);
  // A size that cannot be read does not set the file aside; e.g. with max_size 1024, a 2048-byte
  // file goes aside as "is too large (2048 bytes)".
  if (!ec && size > max_size) return aside(file, false, "is too large (" + std::to_string(size) + " bytes)");
  return std::nullopt;
}

}  // namespace kesa::shell::gtk
