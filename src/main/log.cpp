/*
 * Formats log lines and escapes page-chosen text so it stays on one line; log finds the data
 * folder on each call, timestamps the message and hands it to the system's append_log.
 */
#include "main/log.h"

#include <chrono>

#include "main/config.h"
#include "main/profile.h"

namespace kesa::main {

std::string one_line(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C0 controls and DEL become \xHH, so a line feed 0x0A is written as \x0a.
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
      continue;
    }
    // C1 controls (C2 80..9F) and the two Unicode separators (E2 80 A8/A9) break lines in some readers.
    const auto next = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
    unsigned point = 0;
    std::size_t width = 0;
    // Past the end, next gives 0, which matches neither case, so a truncated sequence is copied
    // byte by byte.
    if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
      point = next(1);
      width = 2;
    } else if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
      point = 0x2000 | (next(2) & 0x3F);
      width = 3;
    }
    if (width == 0) {
      out += static_cast<char>(c);
      continue;
    }
    out += "\\u{";
    for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(point >> shift) & 0xF];
    out += '}';
    // Skips the sequence's remaining bytes; the loop's increment passes the first.
    i += width - 1;
  }
  return out;
}

std::string log_line(std::int64_t unix_millis, std::string_view message) {
  // Negative times clamp to 0; 1234567 ms becomes "1234.567 ".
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
    // With no data folder the line is dropped.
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
