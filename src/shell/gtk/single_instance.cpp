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
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/thread.h"

namespace kesa::shell::gtk {
namespace {

constexpr std::size_t MAX_MESSAGE = 1 << 20;
constexpr std::chrono::seconds READ_WAIT{5};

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

void receive(int raw, const std::function<void(HandOver)>& deliver) {
  Fd fd(raw);
  // Only a copy started by the same user may hand anything over.
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) return;
  std::string text;
  const auto deadline = real_clock().deadline(READ_WAIT);
  char buffer[4096];
  for (;;) {
    if (!wait_readable(fd.get(), deadline)) return;
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > MAX_MESSAGE) return;
  }
  auto message = decode_hand_over(text);
  if (!message) return;
  deliver(std::move(*message));
  const char taken = 'k';
  (void)!::write(fd.get(), &taken, 1);
}

}  // namespace

std::string encode_hand_over(const HandOver& message) {
  return nlohmann::json{{"args", message.args}, {"cwd", message.cwd}}.dump();
}

Result<HandOver> decode_hand_over(const std::string& text) {
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fail("hand-over is not a JSON object");
  auto args = json.find("args");
  auto cwd = json.find("cwd");
  if (args == json.end() || !args->is_array() || cwd == json.end() || !cwd->is_string()) {
    return fail("hand-over lacks its arguments or working folder");
  }
  HandOver message;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return fail("hand-over argument is not text");
    message.args.push_back(arg.get<std::string>());
  }
  message.cwd = cwd->get<std::string>();
  return message;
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
    display = std::string("wayland-") + w;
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

enum class Sent { Taken, NoListener, Failed };

// Hands the message to the listener at `path`, if there is one of this user; waits for it to be
// taken until the deadline.
Sent send_to(const std::filesystem::path& path, const std::string& text, Clock::TimePoint deadline) {
  socklen_t length = 0;
  const auto addr = address(path, length);
  if (!addr) return Sent::Failed;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Sent::Failed;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), length) != 0) return Sent::NoListener;
  // The folder is this user's alone; the listener's credentials are checked all the same.
  ucred peer{};
  socklen_t peer_length = sizeof(peer);
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_length) != 0 || peer.uid != ::getuid()) {
    return Sent::NoListener;
  }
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
  spawn([listener, deliver = std::move(deliver)] {
    for (;;) {
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      spawn([client, deliver] { receive(client, deliver); });
    }
  });
}

}  // namespace kesa::shell::gtk
