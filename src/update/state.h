// The process-wide update record, and what the update code reaches outside the process
// (the site, the installer's process, the end of the process), which tests replace.
#pragma once

#include <atomic>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/result.h"
#include "base/sha256.h"

namespace kesa::update {

// One release from the release list, checked.
struct Release {
  std::string version;  // as listed
  std::string url;
  std::string sha256;   // 64 lower-case hex digits
  std::string notes;    // at most 200 code points
  std::uint64_t size = 0;
  friend bool operator==(const Release&, const Release&) = default;
};

struct UpdateState {
  std::optional<Release> release;                   // downloaded, verified, on offer
  std::optional<std::filesystem::path> installer;   // its file in the updates folder
  bool later = false;       // Later or Get it was pressed; stays for the run
  bool installing = false;  // an install attempt has begun; stays for the run
};

// Why an installer was not started.
struct StartFailure {
  bool changed = false;  // the file could not be read, or is not the one checked
  std::string reason;
};

struct Ports {
  std::function<Result<nlohmann::json>(std::string_view path)> get_json;
  std::function<Result<std::uint64_t>(const std::string& url, std::uint64_t ceiling, Sha256& digest, NativeFile file)>
      download;
  // Starts the program detached with the arguments if its SHA-256 is the one given; does not
  // wait for it.
  std::function<std::expected<void, StartFailure>(const std::filesystem::path& program, const std::string& sha256,
                                                  const std::vector<std::string>& args)>
      start;
  // Ends the process at once, without an exit event.
  std::function<void(int code)> end_process;
};

// The app's own: the process-wide HTTP client, start_installer, _Exit.
Ports real_ports();

// Hashes the installer and starts what was hashed, detached, not waited for; a file changed or
// swapped after its check is never started. On Windows one handle that lets no one write,
// replace or delete the file is held from the hash to CreateProcessW (DETACHED_PROCESS |
// CREATE_NEW_PROCESS_GROUP); on Linux a copy in a fresh folder of Kesa's is hashed and run
// through /bin/sh in a session of its own.
std::expected<void, StartFailure> start_installer(const std::filesystem::path& program, const std::string& sha256,
                                                  const std::vector<std::string>& args);

struct Updates {
  Updates();

  // Lock for short reads and writes only: never across a request, file work or a push.
  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mu_);
    return std::forward<F>(f)(state_);
  }

  Ports ports;
  // Tests end the check loop here; the app never does.
  std::atomic<bool> stopped{false};

 private:
  std::mutex mu_;
  UpdateState state_;
};

}  // namespace kesa::update
