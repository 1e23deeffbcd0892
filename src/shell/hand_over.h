// What a later copy of the app hands the running one: its whole command line and working
// folder, the same on every system, as one JSON text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kesa::shell {

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
  // The launcher's activation token (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID) of the
  // later copy: with it the running copy may take the focus where the desktop prevents focus
  // stealing. Empty when the later copy had none (always on Windows, where the later copy
  // gives the first its foreground permission instead).
  std::string activation_token;
};

// The wire form, and its reading; a malformed message reads as an error. The token is
// optional, so a message of a copy that sends none still reads.
std::string encode_hand_over(const HandOver& message);
Result<HandOver> decode_hand_over(std::string_view text);

}  // namespace kesa::shell
