#include "shell/gtk/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>


#include "base/clock.h"
#include "base/thread.h"

namespace kesa::shell::gtk {
namespace {

constexpr std::size_t MAX_MESSAGE = 1 << 20;
// A later copy writes its whole message as soon as it is connected: one that has sent nothing
// complete by then is not a copy of ours, and only holds a place.
constexpr std::chrono::seconds READ_WAIT{2};
// Connections read at once. Past it the oldest one goes, so a flood of idle connections
// costs neither threads nor descriptors, and a real hand-over still gets its turn.
constexpr std::size_t MAX_PENDING = 32;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Result<sockaddr_un> address(const std::filesystem::path& path, socklen_t& length) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(addr.sun_path)) return fail("the single-instance socket's path is too long: " + text);
  std::memcpy(addr.sun_path, text.data(), text.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
  return addr;
}

std::string error_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Waits for the socket to be readable until the deadline; false on time-out.
bool wait_readable(int fd, Clock::TimePoint deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - real_clock().now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// Only a copy started by the same user may hand anything over, or take it.
bool same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

// One connection being read, without blocking the others.
struct Pending {
  int fd;
  Clock::TimePoint deadline;
  std::string text;
};

enum class Read { More, Done, Drop };

Read read_some(Pending& p) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
    if (n > 0) {
      p.text.append(buffer, static_cast<std::size_t>(n));
      if (p.text.size() > MAX_MESSAGE) return Read::Drop;
      continue;
    }
    if (n == 0) return Read::Done;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? Read::More : Read::Drop;
  }
}

// The whole of the first copy's receiving: one thread, whatever comes in.
void serve(int listener, const std::function<void(HandOver)>& deliver) {
  std::vector<Pending> pending;
  const auto drop = [&](std::size_t i) {
    ::close(pending[i].fd);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
  };
  for (;;) {
    const auto now = real_clock().now();
    for (std::size_t i = pending.size(); i-- > 0;) {
      if (now >= pending[i].deadline) drop(i);
    }
    std::vector<pollfd> polls{{listener, POLLIN, 0}};
    auto wait = std::chrono::milliseconds(-1);
    for (const auto& p : pending) {
      polls.push_back({p.fd, POLLIN, 0});
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(p.deadline - now);
      if (wait.count() < 0 || left < wait) wait = left;
    }
    if (::poll(polls.data(), polls.size(), static_cast<int>(wait.count())) < 0 && errno != EINTR) break;
    // The connections first, then the newcomers: what is already here is read before anyone
    // is pushed out.
    for (std::size_t i = pending.size(); i-- > 0;) {
      if (polls[i + 1].revents == 0) continue;
      const auto read = read_some(pending[i]);
      if (read == Read::More) continue;
      if (read == Read::Done) {
        if (auto message = decode_hand_over(pending[i].text)) {
          deliver(std::move(*message));
          const char taken = 'k';
          (void)!::write(pending[i].fd, &taken, 1);
        }
      }
      drop(i);
    }
    if ((polls[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
    if ((polls[0].revents & POLLIN) == 0) continue;
    for (;;) {
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        for (const auto& p : pending) ::close(p.fd);
        return;  // the listener was shut down
      }
      if (!same_user(client)) {
        ::close(client);
        continue;
      }
      if (pending.size() >= MAX_PENDING) drop(0);
      pending.push_back({client, real_clock().deadline(READ_WAIT), {}});
    }
  }
  for (const auto& p : pending) ::close(p.fd);
}

}  // namespace

std::string own_activation_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    if (const char* token = std::getenv(name); token != nullptr && token[0] != '\0') return token;
  }
  return {};
}

namespace {

// A folder for this user alone: made if missing, then it must be a real folder (no link) of
// this user that no other user may enter.
Result<void> make_private(const std::filesystem::path& folder, bool create) {
  if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(error_text(folder.c_str()));
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return fail(error_text(folder.c_str()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return fail("the folder " + folder.string() + " is not this user's own");
  }
  return ok();
}

// The desktop session's display: copies in different sessions are different applications.
std::string session_of(const EnvLookup& env) {
  std::string display;
  if (const char* w = env("WAYLAND_DISPLAY"); w != nullptr && *w != 0) {
    display = w;
  } else if (const char* x = env("DISPLAY"); x != nullptr && *x != 0) {
    display = x;
    // ":0" and ":0.0" are one display.
    const auto colon = display.rfind(':');
    const auto dot = display.rfind('.');
    if (colon != std::string::npos && dot != std::string::npos && dot > colon) display.resize(dot);
  } else {
    display = "none";
  }
  std::string name;
  for (const char c : display) name += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
  return name.substr(0, 40);
}

enum class Sent { Taken, NoListener, Foreign, Failed };

// Hands the message to the listener at the address, if there is one of this user; waits for it
// to be taken until the deadline.
Sent send_at(const sockaddr_un& addr, socklen_t length, const std::string& text, Clock::TimePoint deadline) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Sent::Failed;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), length) != 0) return Sent::NoListener;
  if (!same_user(fd.get())) return Sent::Foreign;
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Sent::Failed;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd.get(), SHUT_WR);
  if (!wait_readable(fd.get(), deadline)) return Sent::Failed;
  char taken = 0;
  return ::read(fd.get(), &taken, 1) == 1 && taken == 'k' ? Sent::Taken : Sent::Failed;
}

Sent send_to(const std::filesystem::path& path, const std::string& text, Clock::TimePoint deadline) {
  socklen_t length = 0;
  const auto addr = address(path, length);
  if (!addr) return Sent::Failed;
  // The folder is this user's alone; the listener's credentials are checked all the same.
  return send_at(*addr, length, text, deadline);
}

Result<std::unique_ptr<InstanceReceiver>> listen_at(const InstancePlace& place, Fd& lock) {
  socklen_t length = 0;
  const auto addr = address(place.socket(), length);
  if (!addr) return fail(addr.error());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(error_text("single instance socket"));
  // Whatever is left of a copy that has ended goes: only the lock's holder binds here.
  ::unlink(place.socket().c_str());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), length) != 0) {
    return fail(error_text("single instance bind"));
  }
  if (::listen(fd.get(), 64) != 0) return fail(error_text("single instance listen"));
  return std::make_unique<InstanceReceiver>(fd.release(), lock.release());
}

}  // namespace

Result<InstancePlace> instance_place(const std::string& app_id, const EnvLookup& env) {
  InstancePlace place{.name = "instance-" + session_of(env)};
  if (const char* runtime = env("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    if (make_private(runtime, false)) {
      place.folder = std::filesystem::path(runtime) / app_id;
      return place;
    }
  }
  std::filesystem::path cache;
  if (const char* c = env("XDG_CACHE_HOME"); c != nullptr && c[0] == '/') {
    cache = c;
  } else if (const char* home = env("HOME"); home != nullptr && home[0] == '/') {
    cache = std::filesystem::path(home) / ".cache";
  } else {
    return fail("no folder of this user's own for the single-instance lock");
  }
  place.folder = cache / app_id;
  return place;
}

Result<Claim> claim_instance(const InstancePlace& place, const HandOver& message, std::chrono::milliseconds wait) {
  const auto deadline = real_clock().deadline(wait);
  std::error_code ec;
  std::filesystem::create_directories(place.folder.parent_path(), ec);
  if (auto made = make_private(place.folder, true); !made) return fail(made.error());
  Fd lock(::open(place.lock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return fail(error_text("single instance lock"));
  const std::string text = encode_hand_over(message);
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto receiver = listen_at(place, lock);
      if (!receiver) return fail(receiver.error());
      return Claim{std::move(*receiver)};
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return fail(error_text("single instance lock"));
    // Another copy holds the lock. It may not be listening yet, or may just have ended: try
    // again, the lock first, until the wait is over. Two windows are never the way out.
    switch (send_to(place.socket(), text, deadline)) {
      case Sent::Taken:
      case Sent::Failed:
        return Claim{};
      case Sent::NoListener:
      case Sent::Foreign:
        if (real_clock().passed(deadline)) return Claim{};
        real_clock().sleep_for(std::chrono::milliseconds(20));
        break;
    }
  }
}

std::string abstract_name(const std::string& app_id, const EnvLookup& env) {
  // The user's id in the name keeps copies of different users apart; the peer check keeps
  // another user who takes the name first from ever being handed anything.
  return app_id + "/" + std::to_string(::getuid()) + "/instance-" + session_of(env);
}

Result<Claim> claim_abstract(const std::string& name, const HandOver& message, std::chrono::milliseconds wait) {
  const auto deadline = real_clock().deadline(wait);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof(addr.sun_path)) return fail("the single-instance name is too long: " + name);
  // A leading zero byte: a name in the abstract namespace, gone with the last socket bound to
  // it, so it is the lock as well.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const std::string text = encode_hand_over(message);
  for (;;) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail(error_text("single instance socket"));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), length) == 0) {
      if (::listen(fd.get(), 64) != 0) return fail(error_text("single instance listen"));
      return Claim{std::make_unique<InstanceReceiver>(fd.release(), -1)};
    }
    if (errno != EADDRINUSE) return fail(error_text("single instance bind"));
    switch (send_at(addr, length, text, deadline)) {
      case Sent::Taken:
      case Sent::Failed:
        return Claim{};
      case Sent::Foreign:
        // Anyone may bind any abstract name: one taken first by another user proves only that
        // no copy of ours can be told of, so this one is the only copy there is.
        return Claim{.alone = "another user holds the single-instance name " + name + ": running alone"};
      case Sent::NoListener:
        // Bound but not listening yet, or just gone: the name first again.
        if (real_clock().passed(deadline)) return Claim{};
        real_clock().sleep_for(std::chrono::milliseconds(20));
        break;
    }
  }
}

InstanceReceiver::~InstanceReceiver() {
  // Wakes the accepting thread, which then ends; the descriptor itself stays until the process
  // ends, so that thread never sees it reused. So does the lock: a copy started from here on
  // waits for it and then runs as the first.
  ::shutdown(fd_, SHUT_RDWR);
}

void InstanceReceiver::start(std::function<void(HandOver)> deliver) {
  const int listener = fd_;
  const int flags = ::fcntl(listener, F_GETFL);
  if (flags >= 0) (void)::fcntl(listener, F_SETFL, flags | O_NONBLOCK);
  spawn([listener, deliver = std::move(deliver)] { serve(listener, deliver); });
}

}  // namespace kesa::shell::gtk
