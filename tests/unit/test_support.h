// Helpers shared by the unit tests.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "base/paths.h"
#include "base/random.h"
#include "base/sha256.h"

namespace kesa::test {

// The running test program's folder (program_dir.cpp). What it reads lies beside it, so it runs
// wherever the build, or an artifact of it, was put.
std::filesystem::path program_dir();

// The variable that names the folder the data folder goes in, by this build's profile.
#ifdef _WIN32
inline constexpr const char* DATA_HOME = "LOCALAPPDATA";
#else
inline constexpr const char* DATA_HOME = "XDG_DATA_HOME";
#endif

// A fresh folder under the system's temporary folder, removed at the end of the scope.
class TempDir {
 public:
  TempDir() {
    // A random name made here, created only if it is new (mkdtemp is POSIX only).
    for (;;) {
      const auto bytes = random_32();
      path_ = std::filesystem::temp_directory_path() / ("kesa-test-" + to_hex(std::span(bytes->data(), 6)));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, removes) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = process_env()(name_.c_str())) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
#ifdef _WIN32
    // The wide environment, which process_env reads; an empty value removes the variable.
    const std::wstring name = path_from_utf8(name_).wstring();
    const std::wstring text = value ? path_from_utf8(*value).wstring() : std::wstring();
    ::_wputenv_s(name.c_str(), text.c_str());
#else
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
#endif
  }

  std::string name_;
  std::optional<std::string> old_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A file of the build machine as this program names it: under Wine, Linux's "/" is drive Z:.
inline std::string host_path(std::string path) {
#ifdef _WIN32
  if (path.starts_with('/')) path = "Z:" + path;
  std::ranges::replace(path, '/', '\\');
#endif
  return path;
}

}  // namespace kesa::test
