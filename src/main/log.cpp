#include "main/log.h"

#include <chrono>
#include <system_error>

#include "main/config.h"
#include "main/profile.h"

namespace kesa::main {
std::string log_line(std::int64_t unix_millis, std::string_view message) {
  if (unix_millis < 0) unix_millis = 0;
  std::string line = std::to_string(unix_millis / 1000);
  const auto ms = static_cast<int>(unix_millis % 1000);
  line += '.';
  line += static_cast<char>('0' + ms / 100);
  line += static_cast<char>('0' + ms / 10 % 10);
  line += static_cast<char>('0' + ms % 10);
  line += ' ';
  line += message;
  line += '\n';
  return line;
}

void log(std::string_view message) noexcept {
  try {
    auto folder = PROFILE.data_folder(process_env(), config::APP_ID);
    if (!folder) return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    std::string file = std::move(*folder);
    file += "/kesa.log";
    append_log(file, log_line(ms, message));
  } catch (...) {
    // Out of memory while building the line: the line is lost, as any other log failure.
  }
}

}  // namespace kesa::main
