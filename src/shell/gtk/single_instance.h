// One running copy per user and app id: the first copy listens on an abstract Unix socket named
// from both; a later copy hands its argument list and working folder over and ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace kesa::shell::gtk {

inline constexpr std::chrono::seconds HAND_OVER_WAIT{10};

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
  // The launcher's activation token (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID) of the
  // later copy: with it the running copy may take the focus where the desktop prevents focus
  // stealing. Empty when the later copy had none.
  std::string activation_token;
};

// The activation token in this process's environment, empty when there is none.
std::string own_activation_token();

// The first copy's receiver. Each hand-over is read on a short thread of its own and given to
// `deliver`, which returns once the first copy has taken it; then the later copy is let go.
class InstanceReceiver {
 public:
  explicit InstanceReceiver(int fd) : fd_(fd) {}
  ~InstanceReceiver();
  InstanceReceiver(const InstanceReceiver&) = delete;
  InstanceReceiver& operator=(const InstanceReceiver&) = delete;
  void start(std::function<void(HandOver)> deliver);

 private:
  int fd_;
};

struct Claim {
  std::unique_ptr<InstanceReceiver> receiver;  // null: another copy runs
};

// Becomes the first copy, or learns that there is one. Failing to tell is an error: a copy
// that cannot tell must not run as if it were alone.
Result<Claim> claim_instance(const std::string& app_id);

// Sends the hand-over and waits for it to be taken, at most `wait`.
Result<void> hand_over(const std::string& app_id, const HandOver& message, std::chrono::milliseconds wait);

// The abstract socket name (without its leading zero byte).
std::string instance_socket_name(const std::string& app_id);

// The wire form, and its reading; a malformed message reads as an error.
std::string encode_hand_over(const HandOver& message);
Result<HandOver> decode_hand_over(const std::string& text);

}  // namespace kesa::shell::gtk
