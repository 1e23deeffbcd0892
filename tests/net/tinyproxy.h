// Debian's tinyproxy on a free loopback port, for tests that must see requests go through a
// real proxy. Its log comes through its stdout, line by line. Under Wine it runs on the Linux
// side (tests/support/net-servers.sh names its port and log file).
#pragma once

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include "support/child.h"
#endif
#include "unit/test_support.h"

namespace kesa::test {

// The CONNECT request a log line records ("CONNECT host:port HTTP/1.1"), if it is one.
inline std::optional<std::string> logged_connect(const std::string& line) {
  if (auto at = line.find("Request (file descriptor"); at != std::string::npos) {
    if (auto c = line.find("CONNECT ", at); c != std::string::npos) return line.substr(c);
  }
  return std::nullopt;
}

#ifdef _WIN32
class Tinyproxy {
 public:
  Tinyproxy() {
    const char* port = std::getenv("KESA_TINYPROXY_PORT");
    const char* log = std::getenv("KESA_TINYPROXY_LOG");
    if (port != nullptr && log != nullptr) {
      port_ = port;
      log_ = host_path(log);
    }
  }
  bool ready() const { return !port_.empty(); }
  std::string url() const { return "http://127.0.0.1:" + port_; }
  // The proxy logs a CONNECT before it answers it, so its line is in the file by then.
  std::vector<std::string> connects() const {
    std::vector<std::string> out;
    std::istringstream lines(read_file(log_));
    for (std::string line; std::getline(lines, line);) {
      if (auto c = logged_connect(line)) out.push_back(*c);
    }
    return out;
  }

 private:
  std::string port_;
  std::string log_;
};
#else
class Tinyproxy {
 public:
  Tinyproxy() {
    for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
      port_ = free_port();
      write_file(dir_.path() / "tinyproxy.conf", "Port " + std::to_string(port_) +
                                                     "\nListen 127.0.0.1\nTimeout 30\nLogLevel Info\n"
                                                     "MaxClients 50\nAllow 127.0.0.1\n");
      child_ = std::make_unique<Child>(std::vector<std::string>{
          "tinyproxy", "-d", "-c", (dir_.path() / "tinyproxy.conf").string()});
      while (auto line = child_->read_line(std::chrono::seconds(10))) {
        if (line->find("Accepting connections") != std::string::npos) {
          ready_ = true;
          break;
        }
      }
    }
  }

  bool ready() const { return ready_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The CONNECT requests logged so far ("CONNECT host:port HTTP/1.1"). The proxy logs a
  // CONNECT before it answers it, so once a request is answered its line is already there.
  std::vector<std::string> connects() {
    while (auto line = child_->read_line(std::chrono::milliseconds(0))) {
      if (auto c = logged_connect(*line)) connects_.push_back(*c);
    }
    return connects_;
  }

 private:
  static std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }

  TempDir dir_;
  std::uint16_t port_ = 0;
  bool ready_ = false;
  std::unique_ptr<Child> child_;
  std::vector<std::string> connects_;
};
#endif

}  // namespace kesa::test
