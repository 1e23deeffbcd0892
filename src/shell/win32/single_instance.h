// One running copy per user, Windows session and app id. The first copy owns a mutex named
// from the app id in the session's Local\ namespace for as long as it lives, and keeps a hidden
// message-only receiver window; a later copy finds the receiver, checks that Kesa answers
// there, lets the first copy take the foreground, hands its argument list and working folder
// over by WM_COPYDATA and ends. The system lets go of the mutex however the first copy ends,
// so a crashed copy never keeps the next one out.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/hand_over.h"

namespace kesa::shell::win32 {

inline constexpr std::chrono::seconds HAND_OVER_WAIT{10};

// The first copy's receiver: a message-only window on the thread that made it (the main
// thread), so hand-overs arrive through its message loop. Owns the mutex.
class InstanceReceiver {
 public:
  ~InstanceReceiver();
  InstanceReceiver(const InstanceReceiver&) = delete;
  InstanceReceiver& operator=(const InstanceReceiver&) = delete;
  // Each readable hand-over is given to `deliver` on the receiver's thread.
  void start(std::function<void(HandOver)> deliver);

 private:
  friend struct ReceiverAccess;
  InstanceReceiver() = default;
  HANDLE mutex_ = nullptr;
  HWND window_ = nullptr;
  std::function<void(HandOver)> deliver_;
  std::vector<HandOver> pending_;  // arrived before start()
};

struct Claim {
  std::unique_ptr<InstanceReceiver> receiver;  // null: another copy runs and took the hand-over
  // A line for the log when this copy starts alone although another seems to run.
  std::optional<std::string> note;
};

struct ClaimOptions {
  std::chrono::milliseconds wait = HAND_OVER_WAIT;
  // Lets the first copy's process bring its window to the front.
  std::function<void(DWORD pid)> allow_foreground = [](DWORD pid) { AllowSetForegroundWindow(pid); };
};

// Main thread, before any window. Becomes the first copy, or hands the message over to the
// one that runs. A receiver that is not Kesa's (another program or user took the name) is
// never handed the message, and a mutex held without a receiver that answers within the wait
// is not taken for a running Kesa: this copy then starts alone, with a note.
Result<Claim> claim_instance(const std::string& app_id, const HandOver& message, ClaimOptions options = {});

// The names both sides use: the mutex and the receiver's window class.
std::wstring instance_mutex_name(const std::string& app_id);
std::wstring receiver_class_name(const std::string& app_id);

}  // namespace kesa::shell::win32
