// Runs the build's kesa-probe (KESA_PROBE_NAME, beside the test program) for the unit tests
// that ask it.
#pragma once

#include <cstdio>
#include <string>

#include "test_support.h"

namespace kesa::test {

// Runs kesa-probe COMMAND with this input and returns all it wrote.
inline std::string run_probe(const std::string& command, const std::string& input) {
  TempDir dir;
  write_file(dir.path() / "in", input);
  // cmd.exe drops the outer quotes of its whole line, so the line gets a pair of its own.
#ifdef _WIN32
  const std::string cmd = "\"\"" + utf8_of(program_dir() / KESA_PROBE_NAME) + "\" " + command + " < \"" + utf8_of(dir.path() / "in") + "\"\"";
#else
  const std::string cmd = (program_dir() / KESA_PROBE_NAME).string() + " " + command + " < " + (dir.path() / "in").string();
#endif
  FILE* pipe = ::popen(cmd.c_str(), "r");
  std::string out;
  if (pipe == nullptr) return out;
  char buf[8192];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

}  // namespace kesa::test
