#include "shell/gtk/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

sockaddr_un address(const std::string& app_id, socklen_t& length) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string name = instance_socket_name(app_id);
  const std::size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);  // sun_path[0] stays 0: the abstract namespace
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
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

std::string instance_socket_name(const std::string& app_id) {
  return app_id + ".instance." + std::to_string(::getuid());
}

std::string own_activation_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    if (const char* token = std::getenv(name); token != nullptr && token[0] != '\0') return token;
  }
  return {};
}

std::string encode_hand_over(const HandOver& message) {
  nlohmann::json json{{"args", message.args}, {"cwd", message.cwd}};
  if (!message.activation_token.empty()) json["token"] = message.activation_token;
  return json.dump();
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
  // The token is optional and never makes a hand-over unreadable.
  if (auto token = json.find("token"); token != json.end() && token->is_string()) {
    message.activation_token = token->get<std::string>();
  }
  return message;
}

Result<Claim> claim_instance(const std::string& app_id) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(error_text("single instance socket"));
  socklen_t length = 0;
  const sockaddr_un addr = address(app_id, length);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
    if (errno == EADDRINUSE) return Claim{};
    return fail(error_text("single instance bind"));
  }
  if (::listen(fd.get(), 64) != 0) return fail(error_text("single instance listen"));
  return Claim{std::make_unique<InstanceReceiver>(fd.release())};
}

InstanceReceiver::~InstanceReceiver() {
  // Wakes the accepting thread, which then ends; the descriptor itself stays until the process
  // ends, so that thread never sees it reused.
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

Result<void> hand_over(const std::string& app_id, const HandOver& message, std::chrono::milliseconds wait) {
  const auto deadline = real_clock().deadline(wait);
  socklen_t length = 0;
  const sockaddr_un addr = address(app_id, length);
  // The first copy may have bound its name and not be listening yet: try again until the wait
  // is over.
  for (;;) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail(error_text("single instance socket"));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
      if ((errno == ECONNREFUSED || errno == EAGAIN) && !real_clock().passed(deadline)) {
        real_clock().sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      return fail(error_text("couldn't reach the running copy"));
    }
    const std::string text = encode_hand_over(message);
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::send(fd.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(error_text("couldn't hand over"));
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd.get(), SHUT_WR);
    if (!wait_readable(fd.get(), deadline)) return fail("the running copy did not take the hand-over in time");
    char taken = 0;
    if (::read(fd.get(), &taken, 1) != 1 || taken != 'k') return fail("the running copy refused the hand-over");
    return ok();
  }
}

}  // namespace kesa::shell::gtk
