// One running copy per user, desktop session and app id. The first copy holds a lock on a file
// in a folder only its user can enter and listens on a Unix socket beside it; a later copy
// hands its argument list and working folder over there and ends. The kernel lets go of the
// lock when the first copy ends, however it ends, so nothing stale ever keeps a copy out.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/result.h"
#include "shell/hand_over.h"

namespace kesa::shell::gtk {

inline constexpr std::chrono::seconds HAND_OVER_WAIT{10};

// The activation token in this process's environment, empty when there is none.
std::string own_activation_token();

// The first copy's receiver. One thread reads every hand-over, a few at a time, each within a
// short deadline, and gives it to `deliver`, which returns once the first copy has taken it;
// then the later copy is let go.
class InstanceReceiver {
 public:
  // Takes both descriptors: the listening socket and the held lock (-1: the name is the lock).
  InstanceReceiver(int fd, int lock) : fd_(fd), lock_(lock) {}
  ~InstanceReceiver();
  InstanceReceiver(const InstanceReceiver&) = delete;
  InstanceReceiver& operator=(const InstanceReceiver&) = delete;
  void start(std::function<void(HandOver)> deliver);

 private:
  int fd_;
  int lock_;
};

// Where the copies of one user in one desktop session meet: a folder of that user's own (the
// runtime folder, else one under the cache folder) and the names of the lock and the socket.
struct InstancePlace {
  std::filesystem::path folder;
  std::string name;  // app id and session
  std::filesystem::path lock() const { return folder / (name + ".lock"); }
  std::filesystem::path socket() const { return folder / (name + ".socket"); }
};
Result<InstancePlace> instance_place(const std::string& app_id, const EnvLookup& env = process_env());

struct Claim {
  std::unique_ptr<InstanceReceiver> receiver;
  // Why this copy runs without a receiver, for the log; empty when it has one, or when another
  // copy runs and was handed over to.
  std::string alone;
  // This copy goes on starting.
  bool first() const { return receiver != nullptr || !alone.empty(); }
};

// Becomes the first copy, or hands the message to the one that runs and waits for it to be
// taken, at most `wait`. A first copy that has gone (the lock is free again) is taken over.
// Failing to tell is an error: a copy that cannot tell must not run as if it were alone.
Result<Claim> claim_instance(const InstancePlace& place, const HandOver& message, std::chrono::milliseconds wait);

// When no folder of the user's own can hold the lock and the socket (a read-only runtime and
// cache folder): copies meet at a name in the abstract socket namespace, which needs no file
// system, and talk only to a peer of the same user. A name another user holds keeps nobody
// out: this copy runs alone, handing nothing to that user and taking no hand-overs.
std::string abstract_name(const std::string& app_id, const EnvLookup& env = process_env());
Result<Claim> claim_abstract(const std::string& name, const HandOver& message, std::chrono::milliseconds wait);

}  // namespace kesa::shell::gtk
